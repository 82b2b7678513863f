import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import * as THREE from "three";
import { drawing, kindOf, loadModel, needsEngines } from "./loaders";

describe("the viewer's loaders", () => {
  it("tells a file's kind from its name's ending, in any case", () => {
    const cases: [string, string | null][] = [
      ["cube.stl", "stl"], ["a/b.3MF", "3mf"], ["m.obj", "obj"], ["s.gltf", "gltf"], ["s.GLB", "glb"],
      ["plan.dxf", "dxf"], ["plan.dwg", "dwg"], ["box.stp", "step"], ["box.STEP", "step"], ["box.igs", "iges"],
      ["box.iges", "iges"], ["house.ifc ", "ifc"], ["h.rfa", "rvt"], ["h.rvt", "rvt"],
      ["house.BIM.json", "federation"], ["house.json", null], ["cube.stl.txt", null], ["stl", null],
    ];
    for (const [path, kind] of cases) expect(kindOf(path), path).toBe(kind);
    expect(["step", "iges", "ifc", "federation", "stl", "dxf"].map((k) => needsEngines(k as never))).toEqual([
      true, true, true, true, false, false,
    ]);
  });

  it("fails with format on a kind it cannot draw", async () => {
    await expect(loadModel("rvt", new ArrayBuffer(8))).rejects.toThrow("format");
  });

  it("draws a drawing's lines, closed polylines, arcs and circles as line segments on the ground", async () => {
    const dxf = [
      "0", "SECTION", "2", "ENTITIES",
      "0", "LINE", "8", "0", "10", "0", "20", "0", "30", "0", "11", "4", "21", "0", "31", "0",
      "0", "LWPOLYLINE", "8", "0", "90", "3", "70", "1", "10", "0", "20", "0", "10", "2", "20", "0", "10", "2", "20", "3",
      "0", "CIRCLE", "8", "0", "10", "10", "20", "10", "30", "0", "40", "1",
      "0", "ARC", "8", "0", "10", "0", "20", "0", "30", "0", "40", "2", "50", "0", "51", "90",
      "0", "TEXT", "8", "0", "10", "0", "20", "0", "40", "1", "1", "hello",
      "0", "ENDSEC", "0", "EOF", "",
    ].join("\n");
    const group = await drawing(dxf);
    const lines = group.children[0] as THREE.LineSegments;
    const position = lines.geometry.getAttribute("position");
    // 1 line, 3 polyline sides, 64 circle pieces and 16 for the quarter arc.
    expect(position.count / 2).toBe(1 + 3 + 64 + 16);
    // North in the drawing (its y) is −z in the viewer.
    expect([position.getX(5), position.getY(5), position.getZ(5)]).toEqual([2, 0, -3]);
    lines.geometry.computeBoundingBox();
    expect(lines.geometry.boundingBox!.max.x).toBeCloseTo(11);
  });

  it("reads a .gltf whose buffers are data URIs, and refuses one that keeps them in other files", async () => {
    const bytes = readFileSync(new URL("../../../../tests/ui/cad_fixtures/cube.gltf", import.meta.url));
    const group = await loadModel("gltf", bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    const box = new THREE.Box3().setFromObject(group);
    expect(box.min.toArray()).toEqual([-0.5, -0.5, -0.5]);
    expect(box.max.toArray()).toEqual([0.5, 0.5, 0.5]);
    const outside = new TextEncoder().encode(JSON.stringify({ asset: { version: "2.0" }, buffers: [{ uri: "cube.bin", byteLength: 8 }] }));
    await expect(loadModel("gltf", outside.buffer as ArrayBuffer)).rejects.toThrow("in other files");
  });
});
