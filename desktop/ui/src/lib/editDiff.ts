// An edit's unified diff as lines to style. The text comes from the agent's
// change, so it is cut to a bound: at most kMaxLines lines are kept, each at
// most kMaxLineChars long, and the rest is counted, not split.

export type DiffLineKind = "file" | "hunk" | "add" | "del" | "ctx" | "note";
export type DiffLine = { kind: DiffLineKind; text: string };
export type DiffView = { lines: DiffLine[]; more: number };
export type Edit = { path: string; diff: string };

export const kMaxLines = 3000;
export const kMaxLineChars = 2000;

// The edit a tool result carries ({"path", "diff", "before"}), or null.
export function editOf(data: unknown): Edit | null {
  if (typeof data !== "object" || data === null) return null;
  const { path, diff } = data as Record<string, unknown>;
  return typeof path === "string" && typeof diff === "string" ? { path, diff } : null;
}

// "--- " and "+++ " name the files only before the first hunk; inside a
// hunk they are a removed "-- " line and an added "++ " line.
function kindOf(line: string, inHunk: boolean): DiffLineKind {
  if (line.startsWith("@@")) return "hunk";
  if (!inHunk && (line.startsWith("--- ") || line.startsWith("+++ "))) return "file";
  switch (line[0]) {
    case "+":
      return "add";
    case "-":
      return "del";
    case "\\":
      return "note";
    default:
      return "ctx";
  }
}

function countLines(text: string, from: number): number {
  let n = 0;
  for (let at = from; at < text.length; ) {
    const nl = text.indexOf("\n", at);
    n++;
    if (nl < 0) break;
    at = nl + 1;
  }
  return n;
}

export function diffLines(diff: string, maxLines = kMaxLines, maxChars = kMaxLineChars): DiffView {
  const lines: DiffLine[] = [];
  let inHunk = false;
  let at = 0;
  while (at < diff.length && lines.length < maxLines) {
    const nl = diff.indexOf("\n", at);
    const end = nl < 0 ? diff.length : nl;
    // Only the shown part of a long line is copied.
    const line = diff.slice(at, Math.min(end, at + maxChars)) + (end - at > maxChars ? "…" : "");
    const kind = kindOf(line, inHunk);
    if (kind === "hunk") inHunk = true;
    lines.push({ kind, text: line });
    at = nl < 0 ? diff.length : nl + 1;
  }
  return { lines, more: countLines(diff, at) };
}

// The lines of `before` and `after` as one line diff: unchanged lines " ",
// removed "-", added "+", each change in the order the texts have it. The
// common head and tail are matched at once; the middle is matched line by
// line only while it is at most kMaxMatchCells pairs, else it is shown as
// all removed, then all added.
export const kMaxMatchCells = 250_000;

export function lineDiff(before: readonly string[], after: readonly string[], maxCells = kMaxMatchCells): string[] {
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head++;
  let tail = 0;
  while (
    tail < before.length - head &&
    tail < after.length - head &&
    before[before.length - 1 - tail] === after[after.length - 1 - tail]
  )
    tail++;
  const a = before.slice(head, before.length - tail);
  const b = after.slice(head, after.length - tail);
  const out = before.slice(0, head).map((l) => " " + l);
  if (a.length * b.length > maxCells || a.length === 0 || b.length === 0) {
    out.push(...a.map((l) => "-" + l), ...b.map((l) => "+" + l));
  } else {
    // Longest common subsequence lengths of the suffixes, row by row.
    const w = b.length + 1;
    const len = new Uint32Array((a.length + 1) * w);
    for (let i = a.length - 1; i >= 0; i--)
      for (let j = b.length - 1; j >= 0; j--)
        len[i * w + j] = a[i] === b[j] ? len[(i + 1) * w + j + 1] + 1 : Math.max(len[(i + 1) * w + j], len[i * w + j + 1]);
    let i = 0;
    let j = 0;
    while (i < a.length || j < b.length) {
      if (i < a.length && j < b.length && a[i] === b[j]) {
        out.push(" " + a[i++]);
        j++;
      } else if (j === b.length || (i < a.length && len[(i + 1) * w + j] >= len[i * w + j + 1])) {
        // Removals come before additions where either keeps the match.
        out.push("-" + a[i++]);
      } else {
        out.push("+" + b[j++]);
      }
    }
  }
  out.push(...before.slice(before.length - tail).map((l) => " " + l));
  return out;
}
