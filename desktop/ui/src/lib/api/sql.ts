// The SQL workspace: saved connections, the editor's runs, the grid's
// edits, plans, schemas, saved queries and filters, and exports.
import { invoke } from "../ipc";

export type Driver = "postgres" | "mysql" | "sqlite" | "duckdb";
export type SslMode = "disable" | "prefer" | "require" | "verify" | "verify-ca";
export type ConnectionState = "not_connected" | "connecting" | "connected" | "failed";

export type ConnectionRow = {
  name: string;
  driver: Driver;
  read_only: boolean;
  state: ConnectionState;
  error: string | null;
  no_tls: boolean;
};
export type SshHop = { host: string; port: number | null; user: string | null };
// What the form shows of a saved connection and sends back for it.
type ConnectionFields = {
  name: string;
  driver: Driver;
  host: string | null;
  port: number | null;
  database: string;
  user: string | null;
  read_only: boolean;
  ssh: SshHop | null;
  ssl: SslMode | null;
};
export type ConnectionDetails = ConnectionFields & { has_password: boolean };
// The connection form as the backend reads it; a password only when typed.
export type NewConnection = ConnectionFields & {
  password: string | null;
  clear_password: boolean;
  original_name: string | null;
};

// `nulls`, when any value is SQL NULL: for each row the indexes of its NULL
// columns; a cell reading NULL without a mark is that text.
export type QueryResult = {
  columns: string[];
  rows: string[][];
  row_count: number;
  truncated: boolean;
  nulls?: number[][];
};
export type PlanFinding = { severity: "warn" | "note"; table: string | null; message: string; suggestion: string | null };
export type Explained = { explain: string; plan: QueryResult; findings: PlanFinding[] };
export type IndexSuggestion = { table: string; suggestion: string; serves: number; message: string };
export type SchemaColumn = { name: string; data_type: string; nullable: boolean };
export type SchemaTable = { name: string; columns: SchemaColumn[] };
export type TableDiff = {
  table: string;
  only_in_a: SchemaColumn[];
  only_in_b: SchemaColumn[];
  changed: { name: string; a: SchemaColumn; b: SchemaColumn }[];
};
export type SchemaDiff = {
  only_in_a: string[];
  only_in_b: string[];
  changed: TableDiff[];
  cross_driver: boolean;
  truncated?: boolean;
};
export type RowEdit = { key: Record<string, string | null>; set: Record<string, string | null> };
export type SavedQuery = { id: number; name: string; sql: string };
export type SavedFilter = { id: number; name: string; body: unknown };

export const connections = () => invoke<ConnectionRow[]>("connections");
export const connectDatabase = (name: string) => invoke<null>("connect_database", { name });
export const disconnectDatabase = (name: string) => invoke<null>("disconnect_database", { name });
export const removeConnection = (name: string) => invoke<null>("remove_connection", { name });
export const addConnection = (form: NewConnection) => invoke<null>("add_connection", { new: form });
export const testConnection = (form: NewConnection) => invoke<null>("test_connection", { new: form });
export const connectionDetails = (name: string) => invoke<ConnectionDetails>("connection_details", { name });
export const allowPlaintext = (name: string) => invoke<null>("allow_plaintext", { name });

export const runSql = (connection: string, sql: string) => invoke<QueryResult>("run_sql", { connection, sql });
export const explainSql = (connection: string, sql: string) => invoke<Explained>("explain_sql", { connection, sql });
export const suggestIndexes = (connection: string, statements: string[]) =>
  invoke<IndexSuggestion[]>("suggest_indexes", { connection, statements });
// The rows put back.
export const undoWrite = (undoId: number) => invoke<number>("undo_write", { undoId });

export const describeSchema = (connection: string) =>
  invoke<{ tables: SchemaTable[]; truncated?: boolean }>("describe_schema", { connection });
export const compareSchemas = (a: string, b: string) => invoke<SchemaDiff>("compare_schemas", { a, b });
export const tablePrimaryKey = (connection: string, table: string) =>
  invoke<string[]>("table_primary_key", { connection, table });
export const previewEdits = (connection: string, table: string, edits: RowEdit[]) =>
  invoke<string[]>("preview_edits", { connection, table, edits });
// The number of edits applied.
export const applyEdits = (connection: string, table: string, edits: RowEdit[]) =>
  invoke<number>("apply_edits", { connection, table, edits });

export const savedQueries = (connection: string) => invoke<SavedQuery[]>("saved_queries", { connection });
export const saveQuery = (connection: string, name: string, sql: string) =>
  invoke<SavedQuery[]>("save_query", { connection, name, sql });
export const deleteSavedQuery = (id: number, connection: string) =>
  invoke<SavedQuery[]>("delete_saved_query", { id, connection });
export const savedFilters = (connection: string, table: string) =>
  invoke<SavedFilter[]>("saved_filters", { connection, table });
export const saveFilter = (connection: string, table: string, name: string, body: unknown) =>
  invoke<SavedFilter[]>("save_filter", { connection, table, name, body });
export const deleteSavedFilter = (id: number, connection: string, table: string) =>
  invoke<SavedFilter[]>("delete_saved_filter", { id, connection, table });
// False when the person cancelled the save dialog.
export const exportText = (suggested: string, content: string) =>
  invoke<boolean>("export_text", { suggested, content });

// The SQLite file chosen in the file-open dialog; null when the person cancelled.
export const pickSqliteFile = () => invoke<string | null>("pick_sqlite_file");

// Per-worktree database copies, the copy choices of a space, and the local
// databases found for it.
export type CopyState = "making" | "ready" | "blocked" | "failed" | "skipped";
export type CopyView = {
  id: string;
  source: string;
  name: string;
  driver: Driver;
  worktree: string;
  space: string;
  agent: string;
  state: CopyState;
  made: number;
  error: string | null;
  blockers: string[];
  tracked: boolean;
  env: { file: string; original: string; written: string }[];
  label: string;
  orphan: boolean;
  size: number | null;
};
export type SpaceDatabase = { name: string; driver: Driver; on: boolean; blocked: string | null; never_copy: boolean };
export type DbSuggestion = {
  id: string;
  name: string;
  source: string;
  from: string;
  driver: Driver;
  host: string | null;
  port: number | null;
  database: string;
  user: string | null;
  has_password: boolean;
};

export const dbCopies = () => invoke<CopyView[]>("db_copies");
export const dropDbCopy = (id: string) => invoke<null>("drop_db_copy", { id });
export const skipDbCopy = (id: string) => invoke<null>("skip_db_copy", { id });
// `dump` makes a PostgreSQL copy by dump and restore instead of from a template.
export const retryDbCopy = (id: string, dump: boolean) => invoke<null>("retry_db_copy", { id, dump });
export const spaceDatabases = (path: string) => invoke<SpaceDatabase[]>("space_databases", { path });
export const setSpaceCopy = (path: string, connection: string, on: boolean) =>
  invoke<null>("set_space_copy", { path, connection, on });
export const setNeverCopy = (connection: string, on: boolean) => invoke<null>("set_never_copy", { connection, on });
export const dbSuggestions = (path: string) => invoke<DbSuggestion[]>("db_suggestions", { path });
// The name the connection was saved under.
export const addSuggestion = (path: string, id: string) => invoke<string>("add_suggestion", { path, id });
export const dismissSuggestion = (path: string, id: string) => invoke<null>("dismiss_suggestion", { path, id });
