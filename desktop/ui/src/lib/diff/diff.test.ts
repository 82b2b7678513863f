import { describe, expect, it } from "vitest";
import { parseDiff, sideBySide } from "./diff";

const two = `diff --git a/src/a.ts b/src/a.ts
index 1..2 100644
--- a/src/a.ts
+++ b/src/a.ts
@@ -3,4 +3,4 @@ fn
 keep
-old one
-old two
+new one
 tail
\\ No newline at end of file
diff --git a/gone.txt b/gone.txt
deleted file mode 100644
--- a/gone.txt
+++ /dev/null
@@ -1 +0,0 @@
-bye
`;

describe("a unified diff", () => {
  it("numbers each line on the side it stands on", () => {
    const d = parseDiff(two);
    expect(d.files.map((f) => f.path)).toEqual(["src/a.ts", "gone.txt"]);
    expect(d.files[0].rows.map((r) => [r.kind, r.old, r.new, r.text])).toEqual([
      ["hunk", null, null, "@@ -3,4 +3,4 @@ fn"],
      ["ctx", 3, 3, "keep"],
      ["del", 4, null, "old one"],
      ["del", 5, null, "old two"],
      ["add", null, 4, "new one"],
      ["ctx", 6, 5, "tail"],
      ["note", null, null, "\\ No newline at end of file"],
    ]);
    expect(d.files[1].rows.map((r) => [r.kind, r.old, r.new])).toEqual([["hunk", null, null], ["del", 1, null]]);
  });

  it("inside a hunk, lines that look like headers are content", () => {
    const d = parseDiff("--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n--- a rule\n+++ a sum\n");
    expect(d.files[0].rows.map((r) => [r.kind, r.text])).toEqual([["hunk", "@@ -1,2 +1,2 @@"], ["del", "-- a rule"], ["add", "++ a sum"]]);
  });

  it("keeps a bounded number of rows and counts the rest", () => {
    const body = Array.from({ length: 50 }, (_, i) => `+line ${i}`).join("\n");
    const d = parseDiff(`--- a/x\n+++ b/x\n@@ -0,0 +1,50 @@\n${body}\n`, 10);
    expect(d.files[0].rows.length).toBe(10);
    expect(d.more).toBe(41);
  });

  it("side by side, removed lines face the added lines after them", () => {
    const rows = parseDiff(two).files[0].rows;
    expect(sideBySide(rows).map((p) => [p.kind, p.left?.old ?? null, p.right?.new ?? null])).toEqual([
      ["hunk", null, null],
      ["line", 3, 3],
      ["line", 4, 4],
      ["line", 5, null],
      ["line", 6, 5],
      ["note", null, null],
    ]);
  });
});
