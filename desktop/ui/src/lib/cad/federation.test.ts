import { describe, expect, it } from "vitest";
import { joinedPath, modelColor, readFederation } from "./federation";

const kFile = "/home/p/house/house.bim.json";
const model = (discipline: string, path: string, more: object = {}) => ({ discipline, path, ...more });
const read = (doc: unknown) => readFederation(JSON.stringify(doc), kFile);

describe("a federation file as the window reads it", () => {
  it("throws the first rule the file breaks", () => {
    const arch = model("Architecture", "a.ifc");
    const cases: [unknown, string][] = [
      [{}, "models: 1 to 12"],
      [{ models: [] }, "models: 1 to 12"],
      [{ models: Array.from({ length: 13 }, () => arch) }, "models: 1 to 12"],
      [{ models: "a.ifc" }, "models: 1 to 12"],
      [[arch], "models: 1 to 12"],
      [{ models: [arch, model("", "s.ifc")] }, "models[1]: discipline and path"],
      [{ models: [arch, { discipline: "Structure" }] }, "models[1]: discipline and path"],
      [{ models: [arch, model("Structure", "x".repeat(397) + ".ifc")] }, "models[1]: discipline and path"],
      [{ models: [arch, model("S".repeat(41), "s.ifc")] }, "models[1]: discipline and path"],
      [{ models: [arch, model("Structure", "s.step")] }, "models[1]: not an IFC file"],
      [{ models: [model("Structure", "s.step"), 7] }, "models[0]: not an IFC file"],
      [{ models: [arch], underlay: {} }, "underlay: path"],
      [{ models: [arch], underlay: "plan.dxf" }, "underlay: path"],
      [{ models: [arch], underlay: { path: "plan.pdf" } }, "underlay: a DXF, PNG, JPEG or WebP (a PDF page goes in as a PNG)"],
      [{ models: [arch], underlay: { path: "plan.dxf", scale: 0 } }, "underlay: scale"],
      [{ models: [arch], underlay: { path: "plan.dxf", scale: "2" } }, "underlay: scale"],
    ];
    for (const [doc, text] of cases) expect(() => read(doc), JSON.stringify(doc).slice(0, 80)).toThrow(text);
    // Exactly at the limits is still a model.
    expect(read({ models: Array.from({ length: 12 }, () => model("S".repeat(40), "x".repeat(396) + ".IFC")) }).models).toHaveLength(12);
  });

  it("fails with the JSON parser's own message on a file that is not JSON", () => {
    let parser = "";
    try {
      JSON.parse("{models");
    } catch (err) {
      parser = (err as Error).message;
    }
    expect(() => readFederation("{models", kFile)).toThrow(parser);
  });

  it("reads model paths from the file's folder unless they are full", () => {
    const cases: [string, string][] = [
      ["a.ifc", "/home/p/house/a.ifc"],
      ["./bim/a.ifc", "/home/p/house/bim/a.ifc"],
      ["../shared/a.ifc", "/home/p/house/../shared/a.ifc"],
      ["/srv/a.ifc", "/srv/a.ifc"],
      ["~/a.ifc", "~/a.ifc"],
      ["file:///srv/a.ifc", "file:///srv/a.ifc"],
    ];
    for (const [given, joined] of cases) expect(joinedPath("/home/p/house/", given)).toBe(joined);
    expect(read({ models: [model("A", " ./a.ifc ")] }).models[0].path).toBe("/home/p/house/a.ifc");
    expect(readFederation(JSON.stringify({ models: [model("A", "a.ifc")] }), "house.bim.json").models[0].path).toBe("a.ifc");
  });

  it("colours a model by its colour, its discipline or its place", () => {
    const cases: [unknown, string, number, string | null][] = [
      ["#102030", "Structure", 0, "#102030"],
      ["red", "Structure", 0, "#9aa4ad"],
      [undefined, "architecture", 3, null],
      [undefined, "PLUMBING", 0, "#2f8fdd"],
      [undefined, "Electrical", 0, "#f2b705"],
      [undefined, "HVAC", 0, "#3cb371"],
      [undefined, "Landscape", 0, "#c06c84"],
      [undefined, "Landscape", 1, "#6c5b7b"],
      [undefined, "Landscape", 2, "#f67280"],
      [undefined, "Landscape", 3, "#355c7d"],
      [undefined, "Landscape", 4, "#c06c84"],
    ];
    for (const [color, discipline, index, want] of cases) expect(modelColor(color, discipline, index)).toBe(want);
  });

  it("keeps sound levels trimmed, the tab, the name and the underlay's placing", () => {
    const fed = read({
      name: "  Cosy cabin ",
      levels: [
        { name: " Ground floor ", elevation: 0.2 },
        { name: "", elevation: 3 },
        { name: "Loft", elevation: "3" },
        { name: "L".repeat(81), elevation: 4 },
        { name: "Roof", elevation: 2.7 },
        "Cellar",
      ],
      models: [model("Architecture", "a.ifc", { tab: "  Builder ", color: "#ABCDEF" }), model("HVAC", "h.ifc", { tab: 5 })],
      underlay: { path: "site/plan.PNG", scale: 0.5, origin: [2, 3] },
      grid: { anything: true },
    });
    expect(fed.levels).toEqual([
      { name: "Ground floor", elevation: 0.2 },
      { name: "Roof", elevation: 2.7 },
    ]);
    expect(fed.name).toBe("Cosy cabin");
    expect(fed.models.map((m) => [m.tab, m.color])).toEqual([
      ["Builder", "#ABCDEF"],
      [null, "#3cb371"],
    ]);
    expect(fed.underlay).toEqual({ path: "/home/p/house/site/plan.PNG", kind: "image", scale: 0.5, origin: [2, 3], elevation: 0.2 });
    const plain = read({ models: [model("A", "a.ifc")], name: "n".repeat(121), underlay: { path: "p.dxf", origin: [1], elevation: -1 } });
    expect(plain.name).toBeNull();
    expect(plain.underlay).toMatchObject({ kind: "drawing", scale: 1, origin: [0, 0], elevation: -1 });
  });
});
