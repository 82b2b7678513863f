import { describe, expect, it } from "vitest";
import { filterWhere, quoteIdent, tableQuery } from "./tables";

describe("table statements", () => {
  it.each([
    ["users", "postgres", '"users"'],
    ['we"ird', "sqlite", '"we""ird"'],
    ["odd`name", "mysql", "`odd``name`"],
    ["Mixed Case", "duckdb", '"Mixed Case"'],
  ] as const)("%s on %s", (name, driver, want) => {
    expect(quoteIdent(name, driver)).toBe(want);
  });

  it("adds the filter only when there is one", () => {
    expect(tableQuery("t", "postgres")).toBe('SELECT * FROM "t"');
    expect(tableQuery("t", "mysql", "  id > 3 ")).toBe("SELECT * FROM `t` WHERE id > 3");
  });

  it("reads a saved filter's body", () => {
    expect(filterWhere({ where: "a = 1" })).toBe("a = 1");
    expect(filterWhere(null)).toBe("");
    expect(filterWhere({ where: 3 })).toBe("");
  });
});
