import { describe, expect, it } from "vitest";
import {
  centreGraph,
  noteTarget,
  wikiLinked,
  clampHops,
  layoutGraph,
  markSnippet,
  nodeAt,
  progressView,
  readGraph,
  readLinks,
  reportText,
  type Point,
} from "./model";

describe("a snippet's marks", () => {
  it.each([
    ["a kiwi in the body", "kiwi", [["a ", false], ["kiwi", true], [" in the body", false]]],
    ["Kiwi and KIWI", "kiwi", [["Kiwi", true], [" and ", false], ["KIWI", true]]],
    ["kiwis taste", "kiwi kiwis", [["kiwis", true], [" taste", false]]],
    ["a b c", "a", [["a b c", false]]],
    ["nothing here", "", [["nothing here", false]]],
    ['<img src=x onerror="alert(1)"> kiwi', "kiwi", [['<img src=x onerror="alert(1)"> ', false], ["kiwi", true]]],
    ["", "kiwi", []],
    // "İ" lower-cases to two letters: the snippet is left unmarked.
    ["İstanbul kiwi", "kiwi", [["İstanbul kiwi", false]]],
  ])("%j for %j", (snippet, query, want) => {
    expect(markSnippet(snippet, query).map((s) => [s.text, s.mark])).toEqual(want);
  });
});

describe("the graph's centring", () => {
  const pts = (o: Record<string, [number, number]>) => new Map(Object.entries(o).map(([k, [x, y]]) => [k, { x, y }]));
  const round = (m: Map<string, Point>) => Object.fromEntries([...m].map(([k, p]) => [k, [Math.round(p.x), Math.round(p.y)]]));

  it.each([
    // The open note sits in the middle even when the others lie to one side;
    // close notes are drawn at most half as large again.
    ["open note in the middle", pts({ a: [50, 50], b: [150, 50] }), "a", 400, 200, { a: [200, 100], b: [350, 100] }],
    // No open note: the box around all of them is centred.
    ["no centre", pts({ a: [0, 0], b: [100, 0] }), null, 400, 200, { a: [125, 100], b: [275, 100] }],
    // A centre not in the graph is as none.
    ["centre unknown", pts({ a: [0, 0], b: [100, 0] }), "zz", 400, 200, { a: [125, 100], b: [275, 100] }],
    // One note alone: in the middle, not scaled to infinity.
    ["one note", pts({ a: [7, -3] }), "a", 300, 300, { a: [150, 150] }],
    // Far notes are scaled down to stay inside the margin.
    ["far notes fit", pts({ a: [0, 0], b: [1000, 0], c: [-1000, 500] }), "a", 400, 400, { a: [200, 200], b: [376, 200], c: [24, 288] }],
  ])("%s", (_name, points, center, w, h, want) => {
    expect(round(centreGraph(points, center, w, h))).toEqual(want);
  });

  it("keeps every laid-out note of a real graph on the canvas", () => {
    const graph = readGraph({
      nodes: Array.from({ length: 30 }, (_, i) => ({ path: `n${i}.md`, title: "" })),
      edges: Array.from({ length: 29 }, (_, i) => ({ a: `n${i}.md`, b: `n${i + 1}.md`, kind: "link", w: 1 })),
    });
    const placed = centreGraph(layoutGraph(graph), "n5.md", 320, 240);
    expect(placed.get("n5.md")).toEqual({ x: 160, y: 120 });
    for (const p of placed.values()) {
      expect(p.x).toBeGreaterThanOrEqual(23.99);
      expect(p.x).toBeLessThanOrEqual(296.01);
      expect(p.y).toBeGreaterThanOrEqual(23.99);
      expect(p.y).toBeLessThanOrEqual(216.01);
    }
    expect(nodeAt(placed, 161, 121)).toBe("n5.md");
    expect(nodeAt(placed, -50, -50)).toBeNull();
  });
});

describe("the answers read", () => {
  it("drops edges to notes the graph lacks and odd entries", () => {
    const g = readGraph({
      nodes: [{ path: "a.md", title: "A" }, { path: 3 }, { path: "b.md" }],
      edges: [
        { a: "a.md", b: "b.md", kind: "near", w: 0.9 },
        { a: "a.md", b: "gone.md", kind: "link", w: 1 },
      ],
    });
    expect(g.nodes).toEqual([{ path: "a.md", title: "A" }, { path: "b.md", title: "" }]);
    expect(g.edges).toEqual([{ a: "a.md", b: "b.md", kind: "near", w: 0.9 }]);
    expect(readGraph(null)).toEqual({ nodes: [], edges: [] });
  });

  it("keeps a similar note whose score is missing", () => {
    expect(readLinks({ out: ["b.md", 1], back: [], similar: [{ path: "c.md", score: null }], mentions: ["d.md"] })).toEqual({
      out: ["b.md"],
      back: [],
      similar: [{ path: "c.md", score: null }],
      mentions: ["d.md"],
    });
  });

  it.each([
    [{ notes: 3, embedded: 3, pending: 0, model_ready: true }, "3 notes indexed, 3 embedded."],
    [{ notes: 1, embedded: 0, pending: 1, model_ready: false }, "1 note indexed; similar notes wait for the embedding model."],
    [{ notes: 5, embedded: 2, pending: 3, model_ready: true }, "5 notes indexed, 2 embedded, 3 still to embed."],
  ])("report %j", (r, want) => expect(reportText(r)).toBe(want));

  it.each([
    [{ received: 512, total: 0, done: false, error: null }, null, "Downloading the embedding model: 512 B"],
    [{ received: 1048576, total: 2097152, done: false, error: null }, 0.5, "Downloading the embedding model: 1.0 MB of 2.0 MB"],
    [{ received: 10, total: 10, done: true, error: null }, 1, "The embedding model is downloaded."],
    [{ received: 0, total: 0, done: true, error: "config error: no hub" }, null, "The embedding model did not download: config error: no hub"],
  ])("progress %j", (p, fraction, text) => expect(progressView(p)).toEqual({ fraction, text }));

  it.each([
    [0, 1],
    [1, 1],
    [2.4, 2],
    [3, 3],
    [9, 3],
    [NaN, 2],
  ])("hops %d → %d", (h, want) => expect(clampHops(h)).toBe(want));
});

describe("a note's [[links]]", () => {
  it.each([
    ["See [[mango]].", "See [mango](#note:mango)."],
    ["[[fruit/kiwi|the kiwi]] and [[a b]]", "[the kiwi](#note:fruit%2Fkiwi) and [a b](#note:a%20b)"],
    ["`[[kept]]` and\n```\n[[kept too]]\n```\n[[x*y]]", "`[[kept]]` and\n```\n[[kept too]]\n```\n[x\\*y](#note:x*y)"],
    ["[[]] and [[a\nb]] stay", "[[]] and [[a\nb]] stay"],
  ])("makes %j Markdown links", (body, want) => {
    expect(wikiLinked(body)).toBe(want);
  });

  it.each([
    ["mango", ["notes/Mango.md", "kiwi.md"], "notes/Mango.md"],
    ["KIWI.md", ["notes/Mango.md", "kiwi.md"], "kiwi.md"],
    ["notes/mango", ["notes/Mango.md"], "notes/Mango.md"],
    ["pear", ["kiwi.md"], "pear.md"],
    ["pear.md", [], "pear.md"],
  ])("follows %j among %j to %j", (target, out, want) => {
    expect(noteTarget(target, out)).toBe(want);
  });
});
