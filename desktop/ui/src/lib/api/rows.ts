// The command rows of the backend's table, read from its row files, so the
// typed commands are checked against the argument names the backend binds.
// Test-only: it reads the source tree.
import { readdirSync, readFileSync } from "node:fs";

export type Row = { name: string; built: boolean; args: string[] };

const kRow = /command(<(?:[^<>]|<[^<>]*(?:<[^<>]*>)*[^<>]*>)*>)?\(\s*"([^"]+)"\s*,([^)]*)\)/g;

export function parseRows(text: string): Row[] {
  const rows: Row[] = [];
  for (const m of text.matchAll(kRow)) {
    const args = [...m[3].matchAll(/"([^"]*)"/g)].map((a) => a[1]);
    rows.push({ name: m[2], built: m[1] !== undefined, args });
  }
  return rows;
}

export function commandRows(folder: URL = new URL("../../../../src/commands/", import.meta.url)): Map<string, Row> {
  const rows = new Map<string, Row>();
  for (const file of readdirSync(folder).filter((f) => f.endsWith(".inc")).sort())
    for (const row of parseRows(readFileSync(new URL(file, folder), "utf8"))) rows.set(row.name, row);
  return rows;
}
