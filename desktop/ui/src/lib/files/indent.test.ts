import { describe, expect, it } from "vitest";
import { tabEdit } from "./indent";

// `[` and `]` mark the selection before and after.
function press(marked: string): string {
  const start = marked.indexOf("[");
  const end = marked.indexOf("]") - 1;
  const value = marked.replace("[", "").replace("]", "");
  const e = tabEdit(value, start, end);
  const out = value.slice(0, e.start) + e.text + value.slice(e.end);
  return out.slice(0, e.selectStart) + "[" + out.slice(e.selectStart, e.selectEnd) + "]" + out.slice(e.selectEnd);
}

describe("Tab in the reader's editor", () => {
  it.each([
    ["at the cursor", "ab[]c", "ab\t[]c"],
    ["over a selection in one line", "a[bc]d\n", "a\t[]d\n"],
    ["over lines, from mid-line", "one\nt[wo\nthr]ee\nfour", "one\n[\ttwo\n\tthree]\nfour"],
    ["over lines ending at a line's start", "[one\ntwo\n]three", "[\tone\n\ttwo]\nthree"],
  ])("%s", (_, before, after) => {
    expect(press(before)).toBe(after);
  });
});
