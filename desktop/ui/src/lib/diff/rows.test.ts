import { describe, expect, it } from "vitest";
import { RowHeights, rowsIn } from "./rows";

describe("rows of differing heights", () => {
  it("start at their estimates and move when a row above them is measured", () => {
    const h = new RowHeights(5, (i) => (i === 0 ? 20 : 10));
    expect([h.offset(0), h.offset(1), h.offset(4), h.total()]).toEqual([0, 20, 50, 60]);
    expect(h.set(2, 40)).toBe(true);
    expect(h.set(2, 40.2)).toBe(false);
    expect([h.offset(2), h.offset(3), h.total()]).toEqual([30, 70, 90]);
  });

  it.each([
    [0, 0],
    [9.9, 0],
    [10, 1],
    [35, 2],
    [10_000, 3],
    [-5, 0],
  ])("position %d lies in row %d", (y, row) => {
    const h = new RowHeights(4, () => 10);
    h.set(2, 30);
    expect(h.indexAt(y)).toBe(row);
  });

  it("only the rows near the band are drawn, however long the list", () => {
    const h = new RowHeights(20_000, () => 16);
    expect(rowsIn(h, 160_000, 160_800, 320)).toEqual({ start: 9980, end: 10071 });
    expect(rowsIn(h, 0, 800, 320)).toEqual({ start: 0, end: 71 });
    expect(rowsIn(h, 400_000, 400_800, 320)).toEqual({ start: 19_999, end: 20_000 });
    expect(rowsIn(new RowHeights(0, () => 16), 0, 800, 320)).toEqual({ start: 0, end: 0 });
  });

  it("ignores heights that are no heights and rows that are not there", () => {
    const h = new RowHeights(2, () => 16);
    expect(h.set(5, 10)).toBe(false);
    expect(h.set(0, Number.NaN)).toBe(false);
    expect(h.total()).toBe(32);
  });
});
