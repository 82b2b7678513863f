// The results grid's model: what a cell shows, the edits made in the grid
// before they are written, and the rows as CSV for export.
import type { QueryResult, RowEdit } from "../api/sql";

// The runner renders SQL NULL as this text and marks it in `nulls`; every
// cell is text.
export const kNullText = "NULL";

// Whether a cell is SQL NULL rather than a text that reads NULL.
export function isNullCell(nulls: number[][] | undefined, row: number, column: number): boolean {
  return nulls?.[row]?.includes(column) ?? false;
}
export const kCellChars = 300;

export type CellView = { text: string; isNull: boolean; cut: boolean };

export function cellView(text: string, max = kCellChars): CellView {
  if (text === kNullText) return { text, isNull: true, cut: false };
  const line = text.replace(/[\r\n\t]+/g, " ");
  if (line.length <= max) return { text: line, isNull: false, cut: line !== text };
  return { text: line.slice(0, max) + "…", isNull: false, cut: true };
}

const byteOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const sortedMap = (m: Map<string, string | null>) =>
  Object.fromEntries([...m.entries()].sort(([a], [b]) => byteOrder(a, b)));

type Change = { row: number; column: string; before: string | null | undefined };

// Edits of one table's rows, found by the table's primary key; the last
// change can be taken back until the edits are written.
export class GridEdits {
  private readonly sets = new Map<number, Map<string, string | null>>();
  private readonly history: Change[] = [];

  constructor(
    readonly columns: string[],
    readonly keyColumns: string[],
  ) {}

  // A table without a primary key cannot say which row an edit is for.
  get editable(): boolean {
    return this.keyColumns.length > 0 && this.keyColumns.every((k) => this.columns.includes(k));
  }

  set(row: number, column: string, value: string | null): void {
    let changes = this.sets.get(row);
    if (!changes) this.sets.set(row, (changes = new Map()));
    this.history.push({ row, column, before: changes.has(column) ? changes.get(column) : undefined });
    changes.set(column, value);
  }

  // The shown value of a cell: its edit, or the value the run gave.
  value(row: number, column: string, original: string): string | null {
    const changes = this.sets.get(row);
    return changes?.has(column) ? changes.get(column)! : original;
  }

  edited(row: number, column: string): boolean {
    return this.sets.get(row)?.has(column) ?? false;
  }

  get count(): number {
    return this.history.length;
  }

  undo(): boolean {
    const last = this.history.pop();
    if (!last) return false;
    const changes = this.sets.get(last.row)!;
    if (last.before === undefined) changes.delete(last.column);
    else changes.set(last.column, last.before);
    if (changes.size === 0) this.sets.delete(last.row);
    return true;
  }

  clear(): void {
    this.sets.clear();
    this.history.length = 0;
  }

  // The edits that put the edited rows back as the run showed them, once
  // written: each row found by its key as written, its edited columns set to
  // their values before. `apply_edits` keeps no undo image, so this is the undo.
  undoEdits(rows: string[][], nulls?: number[][]): RowEdit[] {
    return [...this.sets.keys()]
      .sort((a, b) => a - b)
      .map((row) => {
        const changes = this.sets.get(row)!;
        const cell = (column: string) => {
          const at = this.columns.indexOf(column);
          return isNullCell(nulls, row, at) ? null : rows[row][at];
        };
        const key = new Map<string, string | null>();
        for (const k of this.keyColumns) key.set(k, changes.has(k) ? changes.get(k)! : cell(k));
        const set = new Map<string, string | null>();
        for (const column of changes.keys()) set.set(column, cell(column));
        return { key: sortedMap(key), set: sortedMap(set) };
      });
  }

  // One RowEdit per edited row, in row order; keys and sets by column name.
  rowEdits(rows: string[][], nulls?: number[][]): RowEdit[] {
    return [...this.sets.keys()]
      .sort((a, b) => a - b)
      .map((row) => {
        const key = new Map<string, string | null>();
        for (const k of this.keyColumns) {
          const at = this.columns.indexOf(k);
          key.set(k, isNullCell(nulls, row, at) ? null : rows[row][at]);
        }
        return { key: sortedMap(key), set: sortedMap(this.sets.get(row)!) };
      });
  }
}

// How the backend names an edit's row in its error: "id=7, region=NULL".
export function rowKeyLabel(key: Record<string, string | null>): string {
  return Object.entries(key)
    .sort(([a], [b]) => byteOrder(a, b))
    .map(([k, v]) => `${k}=${v ?? "NULL"}`)
    .join(", ");
}

// How many of `edits` were written before the one a failure of
// `apply_edits` names; none when it names none (the call failed first).
export function writtenBefore(error: string, edits: RowEdit[]): number {
  const at = edits.findIndex((e) => error.startsWith(rowKeyLabel(e.key) + ": "));
  return at < 0 ? 0 : at;
}

function csvField(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// NULL cells export as empty fields.
export function toCsv(result: QueryResult): string {
  const lines = [result.columns.map(csvField).join(",")];
  result.rows.forEach((row, r) =>
    lines.push(row.map((c, k) => (isNullCell(result.nulls, r, k) ? "" : csvField(c))).join(",")),
  );
  return lines.join("\r\n") + "\r\n";
}

export type SortDir = "asc" | "desc";
export type GridSort = { column: number; dir: SortDir } | null;

// A header click: ascending, then descending, then the order the run gave.
export function nextSort(sort: GridSort, column: number): GridSort {
  if (!sort || sort.column !== column) return { column, dir: "asc" };
  return sort.dir === "asc" ? { column, dir: "desc" } : null;
}

const kNumber = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// The order the rows are shown in, as indexes into `rows`. A column whose
// cells all read as numbers sorts by value; NULLs go last either way, and
// equal cells keep the order the run gave.
export function sortedOrder(rows: string[][], sort: GridSort, nulls?: number[][]): number[] {
  const order = rows.map((_, i) => i);
  if (!sort) return order;
  const c = sort.column;
  const isNull = (r: number) => isNullCell(nulls, r, c);
  const present = order.filter((r) => !isNull(r));
  const numeric = present.every((r) => kNumber.test(rows[r][c].trim()));
  const sign = sort.dir === "asc" ? 1 : -1;
  const compare = numeric
    ? (a: number, b: number) => Number(rows[a][c]) - Number(rows[b][c])
    : (a: number, b: number) => collator.compare(rows[a][c], rows[b][c]);
  present.sort((a, b) => sign * compare(a, b) || a - b);
  return [...present, ...order.filter(isNull)];
}

// A result with the next page of its rows after its own.
export function withMoreRows(result: QueryResult, page: QueryResult): QueryResult {
  const marks = (r: QueryResult) => r.nulls ?? r.rows.map(() => []);
  const joined: QueryResult = {
    columns: result.columns,
    rows: [...result.rows, ...page.rows],
    row_count: result.row_count + page.row_count,
    truncated: page.truncated,
  };
  if (result.nulls || page.nulls) joined.nulls = [...marks(result), ...marks(page)];
  return joined;
}
