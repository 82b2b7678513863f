import { describe, expect, it } from "vitest";
import { exportNote, filterWhere, pageQuery, quoteIdent, tableQuery } from "./tables";

describe("table statements", () => {
  it.each([
    ["users", "postgres", '"users"'],
    ['we"ird', "sqlite", '"we""ird"'],
    ["odd`name", "mysql", "`odd``name`"],
    ["Mixed Case", "duckdb", '"Mixed Case"'],
  ] as const)("%s on %s", (name, driver, want) => {
    expect(quoteIdent(name, driver)).toBe(want);
  });

  it.each([
    [["t", "postgres"], 'SELECT * FROM "t"'],
    [["t", "mysql", "  id > 3 "], "SELECT * FROM `t` WHERE id > 3"],
    [["t", "postgres", "", ["id"]], 'SELECT * FROM "t" ORDER BY "id"'],
    [["t", "mysql", "a = 1", ["org", "i`d"]], "SELECT * FROM `t` WHERE a = 1 ORDER BY `org`, `i``d`"],
  ] as const)("reads %j as %s", (args, want) => {
    const [table, driver, where, key] = args as unknown as [string, "postgres", string?, string[]?];
    expect(tableQuery(table, driver, where, key)).toBe(want);
  });

  it("reads the next page in key order, one row past the run's 500", () => {
    expect(pageQuery("t", "mysql", "a = 1", ["id"], 1000)).toBe("SELECT * FROM `t` WHERE a = 1 ORDER BY `id` LIMIT 501 OFFSET 1000");
  });

  it("reads a saved filter's body", () => {
    expect(filterWhere({ where: "a = 1" })).toBe("a = 1");
    expect(filterWhere(null)).toBe("");
    expect(filterWhere({ where: 3 })).toBe("");
  });

  it.each([
    [1, false, "Exported 1 row."],
    [2000, false, "Exported 2000 rows."],
    [500, true, "Exported 500 rows: the result was cut, so the file holds only its first 500 rows."],
  ])("notes an export of %i rows (cut %s)", (count, cut, want) => {
    expect(exportNote(count, cut)).toBe(want);
  });
});
