import { afterEach, describe, expect, it, vi } from "vitest";
import { commandRows, parseRows } from "./rows";
import * as files from "./files";
import * as sql from "./sql";
import * as local from "./local";
import * as view from "./view";
import { createAgent } from "./sessions";
import { personNotices } from "./app";
import { syncSettingsChanged } from "../settings/approvals";

type Sent = { command: string; keys: string[] };

function recordCalls(): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
    sent.push({ command, keys: Object.keys(JSON.parse(String(init.body))) });
    return { ok: true, text: async () => "null" } as Response;
  });
  return sent;
}

afterEach(() => vi.unstubAllGlobals());

const form: sql.NewConnection = {
  name: "pg",
  driver: "postgres",
  host: "127.0.0.1",
  port: 5432,
  database: "app",
  user: "me",
  read_only: false,
  password: null,
  clear_password: false,
  original_name: null,
  ssh: null,
  ssl: null,
};

// Every call with all its arguments: the keys sent are exactly the row's.
const complete: [string, () => Promise<unknown>][] = [
  ["workspace", () => files.workspace()],
  ["pick_folder", () => files.pickFolder()],
  ["choose_workspace", () => files.chooseWorkspace()],
  ["close_workspace", () => files.closeWorkspace()],
  ["list_files", () => files.listFiles()],
  ["workspace_git_status", () => files.workspaceGitStatus()],
  ["list_hidden_files", () => files.listHiddenFiles()],
  ["read_workspace_file", () => files.readWorkspaceFile("a.md")],
  ["write_workspace_file", () => files.writeWorkspaceFile("a.md", "x")],
  ["workspace_file_diff", () => files.workspaceFileDiff("a.md")],
  ["copy_text", () => files.copyText("x")],
  ["create_workspace_file", () => files.createWorkspaceFile("a.md")],
  ["create_workspace_dir", () => files.createWorkspaceDir("a")],
  ["discard_new_workspace_path", () => files.discardNewWorkspacePath("a")],
  ["rename_workspace_path", () => files.renameWorkspacePath("a", "b")],
  ["duplicate_workspace_path", () => files.duplicateWorkspacePath("a")],
  ["trash_workspace_path", () => files.trashWorkspacePath("a")],
  ["reveal_workspace_path", () => files.revealWorkspacePath("a")],
  ["term_open", () => files.termOpen("t1")],
  ["term_write", () => files.termWrite(1, "ls\r")],
  ["term_resize", () => files.termResize(1, 80, 24)],
  ["term_ack", () => files.termAck(1, 4096)],
  ["term_close", () => files.termClose(1)],
  ["remote_dirs", () => files.remoteDirs("me@h", "/srv", "pw")],
  ["background_jobs", () => files.backgroundJobs()],
  ["stop_job", () => files.stopJob(3)],
  ["connections", () => sql.connections()],
  ["connect_database", () => sql.connectDatabase("pg")],
  ["disconnect_database", () => sql.disconnectDatabase("pg")],
  ["remove_connection", () => sql.removeConnection("pg")],
  ["add_connection", () => sql.addConnection(form)],
  ["test_connection", () => sql.testConnection(form)],
  ["connection_details", () => sql.connectionDetails("pg")],
  ["allow_plaintext", () => sql.allowPlaintext("pg")],
  ["run_sql", () => sql.runSql("pg", "SELECT 1")],
  ["explain_sql", () => sql.explainSql("pg", "SELECT 1")],
  ["suggest_indexes", () => sql.suggestIndexes("pg", ["SELECT 1"])],
  ["undo_write", () => sql.undoWrite(4)],
  ["describe_schema", () => sql.describeSchema("pg")],
  ["compare_schemas", () => sql.compareSchemas("pg", "lite")],
  ["table_primary_key", () => sql.tablePrimaryKey("pg", "t")],
  ["preview_edits", () => sql.previewEdits("pg", "t", [])],
  ["apply_edits", () => sql.applyEdits("pg", "t", [])],
  ["saved_queries", () => sql.savedQueries("pg")],
  ["save_query", () => sql.saveQuery("pg", "n", "SELECT 1")],
  ["delete_saved_query", () => sql.deleteSavedQuery(1, "pg")],
  ["saved_filters", () => sql.savedFilters("pg", "t")],
  ["save_filter", () => sql.saveFilter("pg", "t", "n", { where: "" })],
  ["delete_saved_filter", () => sql.deleteSavedFilter(1, "pg", "t")],
  ["export_text", () => sql.exportText("rows.csv", "a\n")],
  ["pick_sqlite_file", () => sql.pickSqliteFile()],
  ["db_copies", () => sql.dbCopies()],
  ["drop_db_copy", () => sql.dropDbCopy("c1")],
  ["skip_db_copy", () => sql.skipDbCopy("c1")],
  ["retry_db_copy", () => sql.retryDbCopy("c1", true)],
  ["space_databases", () => sql.spaceDatabases("/w")],
  ["set_space_copy", () => sql.setSpaceCopy("/w", "pg", true)],
  ["set_never_copy", () => sql.setNeverCopy("pg", false)],
  ["db_suggestions", () => sql.dbSuggestions("/w")],
  ["add_suggestion", () => sql.addSuggestion("/w", "env:pg")],
  ["dismiss_suggestion", () => sql.dismissSuggestion("/w", "env:pg")],
  ["read_local_file", () => local.readLocalFile("/tmp/a.txt")],
  ["write_local_file", () => local.writeLocalFile("/tmp/a.txt", "x")],
  ["open_local_file", () => local.openLocalFile("/tmp/a.txt")],
  ["reveal_local_file", () => local.revealLocalFile("/tmp/a.txt")],
  ["media_src", () => local.mediaSrc("clip.webm", "t1")],
  ["read_workspace_image", () => local.readWorkspaceImage("a.png")],
  ["keybindings", () => view.keybindings()],
  ["save_keybindings", () => view.saveKeybindings("{}")],
  ["open_keybindings", () => view.openKeybindings("{}")],
  ["set_zoom", () => view.setZoom(1.25)],
  ["toggle_fullscreen", () => view.toggleFullscreen()],
  ["person_notices", () => personNotices()],
  ["sync_settings_changed", () => syncSettingsChanged({ mode: "dark", parentApprovals: false })],
];

// Calls that leave optional arguments out: only keys of the row are sent.
const partial: [string, () => Promise<unknown>][] = [
  ["term_open", () => files.termOpen()],
  ["media_src", () => local.mediaSrc("/tmp/clip.webm")],
  ["remote_dirs", () => files.remoteDirs("me@h")],
  ["remote_dirs", () => files.remoteDirs("me@h", "/srv", "")],
  ["create_agent", () => createAgent({ space: "/w", group: "w", autoBranch: true, branch: "", acpAgent: "fake" })],
  ["create_agent", () => createAgent({ remoteHost: "h", remotePath: "/srv" })],
];

describe("the typed commands against the command rows", () => {
  const rows = commandRows();

  it("reads rows that span lines, with and without a body", () => {
    expect(
      parseRows('command<body<&f>>("a_b", async, app, "x",\n    "y"),\ncommand("c", async, none),'),
    ).toEqual([
      { name: "a_b", built: true, args: ["x", "y"] },
      { name: "c", built: false, args: [] },
    ]);
    expect(rows.get("run_sql")).toEqual({ name: "run_sql", built: true, args: ["connection", "sql"] });
  });

  it.each(complete)("%s sends exactly the row's arguments to a built row", async (command, call) => {
    const sent = recordCalls();
    await call();
    expect(sent.map((s) => s.command)).toEqual([command]);
    const row = rows.get(command);
    expect(row?.built, `${command} is built`).toBe(true);
    expect([...sent[0].keys].sort()).toEqual([...row!.args].sort());
  });

  it.each(partial)("%s sends only arguments its row names", async (command, call) => {
    const sent = recordCalls();
    await call();
    const row = rows.get(command);
    expect(row?.built).toBe(true);
    for (const key of sent[0].keys) expect(row!.args).toContain(key);
  });
});
