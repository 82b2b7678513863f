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
