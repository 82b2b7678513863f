import { describe, expect, it } from "vitest";
import { statementAt, withStatementAfter } from "./statement";

// `|` marks the cursor.
const at = (marked: string) => {
  const cursor = marked.indexOf("|");
  return statementAt(marked.replace("|", ""), cursor)?.sql ?? null;
};

describe("the statement under the cursor", () => {
  it.each([
    ["SELECT 1|", "SELECT 1"],
    ["SELECT 1;\nSELECT |2;", "SELECT 2"],
    ["SELECT 1;|\n\nSELECT 2;", "SELECT 1"],
    ["SELECT 1;\n|\nSELECT 2;", "SELECT 1"],
    ["SELECT 1;\n\n|SELECT 2;", "SELECT 2"],
    ["SELECT ';' AS s, 2|", "SELECT ';' AS s, 2"],
    ["SELECT 'it''s; fine'|; SELECT 3", "SELECT 'it''s; fine'"],
    ['SELECT "a;b" FROM t|', 'SELECT "a;b" FROM t'],
    ["SELECT 1 -- not; here\n|, 2", "SELECT 1 -- not; here\n, 2"],
    ["SELECT /* ; */ 1|", "SELECT /* ; */ 1"],
    ["CREATE FUNCTION f() AS $$ BEGIN; END; $$|; SELECT 1", "CREATE FUNCTION f() AS $$ BEGIN; END; $$"],
    ["SELECT `x;y`|", "SELECT `x;y`"],
    ["  |  ", null],
    [";|;", null],
  ])("%j", (marked, want) => {
    expect(at(marked)).toBe(want);
  });

  it("gives the statement's place in the text", () => {
    const text = "SELECT 1;\n  SELECT 2  ;";
    expect(statementAt(text, 14)).toEqual({ start: 12, end: 20, sql: "SELECT 2" });
  });
});

describe("a statement added after the editor's text", () => {
  it.each([
    ["SELECT 1", "SELECT 1;\n\nSELECT 2"],
    ["SELECT 1;  \n", "SELECT 1;\n\nSELECT 2"],
    // The semicolon would be part of the comment.
    ["SELECT 1 -- the first", "SELECT 1 -- the first\n;\n\nSELECT 2"],
    ["SELECT 'it''s'", "SELECT 'it''s';\n\nSELECT 2"],
    ["  ", "SELECT 2"],
  ])("%j", (text, want) => {
    const added = withStatementAfter(text, "SELECT 2");
    expect(added.text).toBe(want);
    // The cursor put at its start runs the added statement, the text before stays whole.
    expect(statementAt(added.text, added.start)?.sql).toBe("SELECT 2");
  });
});
