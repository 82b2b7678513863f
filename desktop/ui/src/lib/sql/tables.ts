// Statements the workspace writes itself, for a table the person picked:
// names quoted as the driver quotes them, so any table name reads as one.
import type { Driver } from "../api/sql";

export function quoteIdent(name: string, driver: Driver): string {
  return driver === "mysql" ? "`" + name.replace(/`/g, "``") + "`" : '"' + name.replace(/"/g, '""') + '"';
}

// The rows of a table, under the person's own filter when one is given,
// in key order: a row written in place stays where it was among the rows shown.
export function tableQuery(table: string, driver: Driver, where = "", key: string[] = []): string {
  const filter = where.trim();
  const order = key.map((k) => quoteIdent(k, driver)).join(", ");
  return `SELECT * FROM ${quoteIdent(table, driver)}${filter ? ` WHERE ${filter}` : ""}${order ? ` ORDER BY ${order}` : ""}`;
}

// The rows after the first `offset` of that read, one more than a run shows
// so that the run says whether still more follow. Only a read in key order
// pages without skipping or repeating a row.
export const kRunRows = 500;
export function pageQuery(table: string, driver: Driver, where: string, key: string[], offset: number): string {
  return `${tableQuery(table, driver, where, key)} LIMIT ${kRunRows + 1} OFFSET ${offset}`;
}

// What a saved filter keeps; a body of another shape reads as no filter.
export type FilterBody = { where: string };
export function filterWhere(body: unknown): string {
  return typeof body === "object" && body !== null && typeof (body as FilterBody).where === "string"
    ? (body as FilterBody).where
    : "";
}

// What the export note says: how many rows went out, and that a cut result
// holds only its first rows.
export function exportNote(count: number, cut: boolean): string {
  const rows = `${count} ${count === 1 ? "row" : "rows"}`;
  return cut ? `Exported ${rows}: the result was cut, so the file holds only its first ${rows}.` : `Exported ${rows}.`;
}
