import { describe, expect, it } from "vitest";
import { resolveView } from "./views";

const kLevels = [
  { name: "Ground floor", elevation: 0 },
  { name: "First floor", elevation: 2.8 },
];

describe("the views a render asks for", () => {
  it("gives each view its direction, cut and projection", () => {
    const cases: [string, [number, number, number], number | null, boolean][] = [
      ["front", [0, 0.18, 1], null, false],
      ["back", [0, 0.18, -1], null, false],
      ["left", [-1, 0.18, 0], null, false],
      ["right", [1, 0.18, 0], null, false],
      ["iso", [0.8, 0.65, 1], null, false],
      ["top", [0, 1, 0.0001], null, true],
      ["cutaway:ground floor", [0.75, 1.3, 1], 1.5, false],
      ["cutaway: FIRST FLOOR ", [0.75, 1.3, 1], 4.3, false],
      ["plan:2.5", [0, 1, 0.0001], 2.5, true],
      ["plan:-1", [0, 1, 0.0001], -1, true],
      ["cutaway:12", [0.75, 1.3, 1], 12, false],
    ];
    for (const [view, direction, cut, flat] of cases) {
      const spec = resolveView(view, kLevels);
      expect(spec.direction, view).toEqual(direction);
      if (cut === null) expect(spec.cut, view).toBeNull();
      else expect(spec.cut, view).toBeCloseTo(cut);
      expect(spec.flat, view).toBe(flat);
    }
  });

  it("names the levels, or asks for a height, when no storey matches", () => {
    const cases: [string, typeof kLevels, string][] = [
      ["plan:attic", kLevels, 'no storey "attic": the levels are Ground floor, First floor'],
      ["cutaway:attic", [], 'no storey "attic"; give a height in metres, or render the .bim.json that names the levels'],
      ["plan:2.", kLevels, 'no storey "2.": the levels are Ground floor, First floor'],
      ["plan:1e3", [], 'no storey "1e3"; give a height'],
      ["plan:", [], 'no storey ""; give'],
      ["Front", kLevels, 'unknown view "Front"'],
      ["section:1", kLevels, 'unknown view "section:1"'],
      ["constructor", kLevels, 'unknown view "constructor"'],
    ];
    for (const [view, levels, text] of cases) expect(() => resolveView(view, levels), view).toThrow(text);
  });
});
