// What Tab does in the reader's editor: a tab at the cursor, or in place of
// a selection within one line; a selection over several lines has each of
// its lines indented, and the lines then stay selected, as editors do.
export type Edit = { start: number; end: number; text: string; selectStart: number; selectEnd: number };

export function tabEdit(value: string, start: number, end: number): Edit {
  const chosen = value.slice(start, end);
  if (!chosen.includes("\n")) return { start, end, text: "\t", selectStart: start + 1, selectEnd: start + 1 };
  const from = value.lastIndexOf("\n", start - 1) + 1;
  // The lines the selection touches, whole; one it ends at the start of is
  // left as it is.
  const last = value[end - 1] === "\n" ? end - 1 : end;
  const lineEnd = value.indexOf("\n", last);
  const to = lineEnd < 0 ? value.length : lineEnd;
  const text = value
    .slice(from, to)
    .split("\n")
    .map((line) => "\t" + line)
    .join("\n");
  return { start: from, end: to, text, selectStart: from, selectEnd: from + text.length };
}
