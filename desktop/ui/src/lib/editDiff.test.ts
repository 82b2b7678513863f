import { describe, expect, it } from "vitest";
import { diffLines, editOf, lineDiff } from "./editDiff";

describe("an edit's diff", () => {
  it("styles each line by its mark, the file names only before the first hunk", () => {
    const diff = [
      "--- a.txt",
      "+++ a.txt",
      "@@ -1,3 +1,3 @@",
      " keep",
      "--- was a rule",
      "+++ now a rule",
      "-old",
      "+new",
      "@@ -9 +9 @@",
      "-last",
      "\\ No newline at end of file",
      "+last!",
      "",
    ].join("\n");
    expect(diffLines(diff)).toEqual({
      lines: [
        { kind: "file", text: "--- a.txt" },
        { kind: "file", text: "+++ a.txt" },
        { kind: "hunk", text: "@@ -1,3 +1,3 @@" },
        { kind: "ctx", text: " keep" },
        { kind: "del", text: "--- was a rule" },
        { kind: "add", text: "+++ now a rule" },
        { kind: "del", text: "-old" },
        { kind: "add", text: "+new" },
        { kind: "hunk", text: "@@ -9 +9 @@" },
        { kind: "del", text: "-last" },
        { kind: "note", text: "\\ No newline at end of file" },
        { kind: "add", text: "+last!" },
      ],
      more: 0,
    });
  });

  it.each([
    ["no text", "", 3, [], 0],
    ["fewer lines than the bound", "@@ -1 +1 @@\n-a\n+b", 3, ["@@ -1 +1 @@", "-a", "+b"], 0],
    ["more lines than the bound", "@@ -1 +1 @@\n-a\n+b\n+c\n+d\n", 2, ["@@ -1 +1 @@", "-a"], 3],
    ["a last line without a break", "@@ -1 +1 @@\n-a\n+b\n+c", 2, ["@@ -1 +1 @@", "-a"], 2],
  ])("shows at most the bound and counts the rest: %s", (_, diff, max, shown, more) => {
    const view = diffLines(diff, max);
    expect(view.lines.map((l) => l.text)).toEqual(shown);
    expect(view.more).toBe(more);
  });

  it("cuts a long line and keeps its kind", () => {
    const view = diffLines("@@ -1 +1 @@\n+" + "x".repeat(50) + "\n", 10, 8);
    expect(view.lines[1]).toEqual({ kind: "add", text: "+xxxxxxx…" });
  });

  it("reads an edit only from a record with a path and a diff", () => {
    expect(editOf({ path: "a.txt", diff: "+x", before: "" })).toEqual({ path: "a.txt", diff: "+x" });
    for (const data of [null, "+x", { path: "a.txt" }, { path: 3, diff: "+x" }, { diff: "+x" }])
      expect(editOf(data)).toBeNull();
  });
});

describe("the line diff of a proposed edit", () => {
  it.each([
    ["one line changed among kept ones", ["a", "b", "c"], ["a", "B", "c"], [" a", "-b", "+B", " c"]],
    ["a line added in the middle", ["a", "c"], ["a", "b", "c"], [" a", "+b", " c"]],
    ["a line removed", ["a", "b", "c"], ["a", "c"], [" a", "-b", " c"]],
    ["kept lines between two changes", ["x", "k1", "k2", "y"], ["X", "k1", "k2", "Y"], ["-x", "+X", " k1", " k2", "-y", "+Y"]],
    ["a line moved", ["a", "b", "c"], ["b", "c", "a"], ["-a", " b", " c", "+a"]],
    ["all new", [], ["a"], ["+a"]],
    ["all gone", ["a"], [], ["-a"]],
  ])("%s", (_name, before, after, out) => {
    expect(lineDiff(before, after)).toEqual(out);
  });

  it("shows a middle too big to match as removed, then added", () => {
    expect(lineDiff(["h", "a", "b", "t"], ["h", "b", "a", "t"], 3)).toEqual([" h", "-a", "-b", "+b", "+a", " t"]);
    expect(lineDiff(["h", "a", "b", "t"], ["h", "b", "a", "t"], 4)).toEqual([" h", "-a", " b", "+a", " t"]);
  });
});
