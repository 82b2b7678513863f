// A unified diff (one file or several, as git prints them) as rows to show
// unified or side by side. Each changed or context line carries its place
// on the old and the new side, the anchors review comments hang on. The
// text is outside input: rows past kMaxRows are counted, not kept, and long
// lines are cut.

export type Side = "old" | "new";
export type RowKind = "file" | "hunk" | "add" | "del" | "ctx" | "note";
export type Row = { kind: RowKind; text: string; old: number | null; new: number | null };
export type DiffFile = { path: string; rows: Row[] };
export type Diff = { files: DiffFile[]; more: number };

export const kMaxRows = 20000;
export const kMaxLineChars = 2000;

const kHunk = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

// The path a "diff --git a/x b/x" or "+++ b/x" header names.
function headerPath(line: string): string | null {
  if (line.startsWith("+++ ")) {
    const p = line.slice(4);
    return p === "/dev/null" ? null : p.replace(/^b\//, "");
  }
  if (line.startsWith("--- ")) {
    const p = line.slice(4);
    return p === "/dev/null" ? null : p.replace(/^a\//, "");
  }
  const m = /^diff --git a\/(.*) b\/(.*)$/.exec(line);
  return m ? m[2] : null;
}

export function parseDiff(text: string, maxRows = kMaxRows): Diff {
  const files: DiffFile[] = [];
  let file: DiffFile | null = null;
  let inHunk = false;
  let oldAt = 0;
  let newAt = 0;
  let kept = 0;
  let more = 0;
  const lines = text.split("\n");
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  for (const raw of lines) {
    if (kept >= maxRows) {
      more++;
      continue;
    }
    const line = raw.length > kMaxLineChars ? raw.slice(0, kMaxLineChars) : raw;
    const push = (row: Row) => {
      if (!file) {
        file = { path: "", rows: [] };
        files.push(file);
      }
      file.rows.push(row);
      kept++;
    };
    if (line.startsWith("diff --git ")) {
      file = { path: headerPath(line) ?? "", rows: [] };
      files.push(file);
      inHunk = false;
      continue;
    }
    const hunk = kHunk.exec(line);
    if (hunk) {
      inHunk = true;
      oldAt = Number(hunk[1]);
      newAt = Number(hunk[2]);
      push({ kind: "hunk", text: line, old: null, new: null });
      continue;
    }
    if (!inHunk) {
      if (line.startsWith("--- ") || line.startsWith("+++ ")) {
        const p = headerPath(line);
        if (file && p && (line.startsWith("+++ ") || !file.path)) file.path = p;
        if (!file) {
          file = { path: p ?? "", rows: [] };
          files.push(file);
        }
      }
      // Index, mode and rename lines say nothing a reader needs here.
      continue;
    }
    switch (line[0]) {
      case "+":
        push({ kind: "add", text: line.slice(1), old: null, new: newAt++ });
        break;
      case "-":
        push({ kind: "del", text: line.slice(1), old: oldAt++, new: null });
        break;
      case "\\":
        push({ kind: "note", text: line, old: null, new: null });
        break;
      default:
        push({ kind: "ctx", text: line.slice(1), old: oldAt++, new: newAt++ });
    }
  }
  return { files, more };
}

// Side by side: a run of removed lines faces the run of added lines that
// follows it; context faces itself.
export type Pair = { left: Row | null; right: Row | null; kind: "hunk" | "note" | "line" };

export function sideBySide(rows: readonly Row[]): Pair[] {
  const out: Pair[] = [];
  let dels: Row[] = [];
  let adds: Row[] = [];
  const flush = () => {
    for (let i = 0; i < Math.max(dels.length, adds.length); i++)
      out.push({ left: dels[i] ?? null, right: adds[i] ?? null, kind: "line" });
    dels = [];
    adds = [];
  };
  for (const row of rows) {
    if (row.kind === "del") {
      if (adds.length) flush();
      dels.push(row);
    } else if (row.kind === "add") adds.push(row);
    else {
      flush();
      if (row.kind === "ctx") out.push({ left: row, right: row, kind: "line" });
      else if (row.kind === "hunk" || row.kind === "note") out.push({ left: row, right: row, kind: row.kind });
    }
  }
  flush();
  return out;
}

// The anchor of a row on a side: its line there, or null.
export function anchorOf(row: Row, side: Side): number | null {
  return side === "old" ? row.old : row.new;
}
