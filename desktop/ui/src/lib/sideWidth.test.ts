import { describe, expect, it } from "vitest";
import { readSideShares, shareAt, sideStyle, steppedShare } from "./sideWidth";

describe("the side panel's width", () => {
  // A 1200-pixel workspace from x = 0, its rail 240 wide: the panel takes
  // 320 to 600 pixels (the conversation keeps 360).
  it.each([
    ["dragged to the middle", 700, 500 / 1200],
    ["dragged far left: the conversation keeps its least width", 100, 600 / 1200],
    ["dragged far right: the panel keeps its least width", 1190, 320 / 1200],
    ["dragged past the window", 5000, 320 / 1200],
  ])("%s", (_name, x, share) => {
    expect(shareAt(x, 0, 1200, 240)).toBeCloseTo(share, 6);
  });

  it("a window too narrow for both keeps the panel at its least width", () => {
    expect(shareAt(0, 0, 800, 240)).toBeCloseTo(320 / 800, 6);
  });

  it("the arrow keys step by a fiftieth of the width within the same bounds", () => {
    expect(steppedShare(0.4, true, 1200, 240)).toBeCloseTo(0.42, 6);
    expect(steppedShare(0.4, false, 1200, 240)).toBeCloseTo(0.38, 6);
    expect(steppedShare(0.5, true, 1200, 240)).toBeCloseTo(0.5, 6);
  });

  it.each([
    ['{"files":0.4,"sql":0.7}', { files: 0.4, sql: 0.7 }],
    ['{"files":2,"terminal":"wide","jobs":0,"other":0.5}', {}],
    ["[]", {}],
    ["{", {}],
    [null, {}],
  ])("reads the kept widths %s", (raw, shares) => {
    expect(readSideShares(raw)).toEqual(shares);
  });

  it("leaves the stylesheet's width alone until the person sets one", () => {
    expect(sideStyle(undefined)).toBe("");
    expect(sideStyle(0.4)).toContain("flex-basis: 40.00%");
  });
});
