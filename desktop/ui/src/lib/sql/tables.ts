// Statements the workspace writes itself, for a table the person picked:
// names quoted as the driver quotes them, so any table name reads as one.
import type { Driver } from "../api/sql";

export function quoteIdent(name: string, driver: Driver): string {
  return driver === "mysql" ? "`" + name.replace(/`/g, "``") + "`" : '"' + name.replace(/"/g, '""') + '"';
}

// The rows of a table, under the person's own filter when one is given.
export function tableQuery(table: string, driver: Driver, where = ""): string {
  const filter = where.trim();
  return `SELECT * FROM ${quoteIdent(table, driver)}${filter ? ` WHERE ${filter}` : ""}`;
}

// What a saved filter keeps; a body of another shape reads as no filter.
export type FilterBody = { where: string };
export function filterWhere(body: unknown): string {
  return typeof body === "object" && body !== null && typeof (body as FilterBody).where === "string"
    ? (body as FilterBody).where
    : "";
}
