// The command rows as the backend declares them (desktop/src/commands/*.inc):
// each command's name and the argument names it reads, for tests that check
// the typed layer against them instead of restating them.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const kRowsDir = fileURLToPath(new URL("../../../../src/commands", import.meta.url));

export function commandRows(): Map<string, string[]> {
  const rows = new Map<string, string[]>();
  for (const file of readdirSync(kRowsDir).filter((f) => f.endsWith(".inc"))) {
    const text = readFileSync(join(kRowsDir, file), "utf8");
    // command<...>("name", async|sync, permissions, "arg", ...)
    const row = /command(?:<[^(]*>)?\(\s*"([^"]+)"\s*,\s*\w+\s*,\s*[\w\s|]+?((?:\s*,\s*"[^"]*")*)\s*\)/g;
    for (const m of text.matchAll(row)) rows.set(m[1], [...m[2].matchAll(/"([^"]*)"/g)].map((a) => a[1]));
  }
  return rows;
}
