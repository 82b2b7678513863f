// The statement under the editor's cursor: the editor holds many statements
// and runs one at a time, as the backend takes one.

export type Statement = { start: number; end: number; sql: string };

// Where each statement of `text` ends: semicolons outside quotes,
// identifiers in quotes or backticks, comments and dollar-quoted bodies.
export function statementBounds(text: string): Statement[] {
  const out: Statement[] = [];
  let start = 0;
  let i = 0;
  const n = text.length;
  const push = (end: number) => {
    out.push({ start, end, sql: text.slice(start, end) });
    start = end + 1;
  };
  while (i < n) {
    const c = text[i];
    if (c === "'" || c === '"' || c === "`") {
      i++;
      while (i < n) {
        if (text[i] === "\\" && c === "'" ) i++;
        else if (text[i] === c) {
          if (text[i + 1] === c) i++;
          else break;
        }
        i++;
      }
      i++;
    } else if (c === "-" && text[i + 1] === "-") {
      const nl = text.indexOf("\n", i);
      i = nl < 0 ? n : nl + 1;
    } else if (c === "/" && text[i + 1] === "*") {
      const close = text.indexOf("*/", i + 2);
      i = close < 0 ? n : close + 2;
    } else if (c === "$") {
      const tag = /^\$[A-Za-z_]*\$/.exec(text.slice(i, i + 64));
      if (tag) {
        const close = text.indexOf(tag[0], i + tag[0].length);
        i = close < 0 ? n : close + tag[0].length;
      } else i++;
    } else if (c === ";") {
      push(i);
      i++;
    } else i++;
  }
  if (start <= n) out.push({ start, end: n, sql: text.slice(start, n) });
  return out;
}

// The statement the cursor is in; in the gap after a semicolon, the one it
// ends. Null when the cursor's statement holds nothing.
export function statementAt(text: string, cursor: number): Statement | null {
  const all = statementBounds(text);
  let at = all.findIndex((s) => cursor >= s.start && cursor <= s.end);
  if (at < 0) at = all.length - 1;
  const leadOf = (s: Statement) => s.sql.length - s.sql.trimStart().length;
  // In the blank before a statement's first word: the statement just ended.
  if (at > 0 && (all[at].sql.trim() === "" || cursor < all[at].start + leadOf(all[at]))) at--;
  const s = all[at];
  const lead = leadOf(s);
  const sql = s.sql.trim();
  if (sql === "") return null;
  return { start: s.start + lead, end: s.start + lead + sql.length, sql };
}

// The editor's text with `sql` added as a statement of its own after what is
// there, and where it starts: an unended last statement is ended first, on
// a line of its own when a comment would swallow the semicolon.
export function withStatementAfter(text: string, sql: string): { text: string; start: number } {
  const base = text.trimEnd();
  if (base === "") return { text: sql, start: 0 };
  const ended = (t: string) => statementBounds(t).at(-1)!.sql.trim() === "";
  const head = ended(base) ? base : ended(base + ";") ? base + ";" : base + "\n;";
  return { text: `${head}\n\n${sql}`, start: head.length + 2 };
}
