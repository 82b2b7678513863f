import { describe, expect, it } from "vitest";
import { rowWindow, scrollToRow } from "./virtual";

describe("rowWindow", () => {
  it.each([
    // scrollTop, viewport, rowHeight, total, overscan → start, end, top
    [0, 100, 20, 1_000_000, 2, 0, 8, 0],
    [2000, 100, 20, 1_000_000, 2, 98, 108, 1960],
    [20_000_000, 100, 20, 1_000_000, 2, 999_993, 1_000_000, 19_999_860],
    // Scrolled past the end (the list shrank): the last rows, never an empty window.
    [99_999_999, 100, 20, 10, 2, 3, 10, 60],
    [0, 100, 20, 3, 8, 0, 3, 0],
  ])("at %d of a %d high view", (scrollTop, viewport, rowHeight, total, overscan, start, end, top) => {
    const w = rowWindow(scrollTop, viewport, rowHeight, total, overscan);
    expect([w.start, w.end, w.top]).toEqual([start, end, top]);
    expect(w.height).toBe(total * rowHeight);
  });

  it("keeps what is drawn to a screenful however long the list", () => {
    for (const total of [100, 10_000, 1_000_000]) {
      const w = rowWindow(total * 10, 600, 24, total);
      expect(w.end - w.start).toBeLessThanOrEqual(Math.ceil(600 / 24) + 1 + 16);
    }
  });

  it("an empty list draws nothing", () => {
    expect(rowWindow(50, 100, 20, 0)).toEqual({ start: 0, end: 0, top: 0, height: 0 });
  });
});

describe("scrollToRow", () => {
  it.each([
    [4, 0, 100, 20, null],
    [0, 40, 100, 20, 0],
    [10, 0, 100, 20, 120],
  ])("row %d from %d", (index, scrollTop, viewport, rowHeight, want) => {
    expect(scrollToRow(index, scrollTop, viewport, rowHeight)).toBe(want);
  });
});
