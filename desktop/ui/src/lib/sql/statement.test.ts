import { describe, expect, it } from "vitest";
import { statementAt } from "./statement";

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
