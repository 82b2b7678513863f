import { describe, expect, it } from "vitest";
import { cellView, GridEdits, nextSort, rowKeyLabel, sortedOrder, toCsv, withMoreRows, writtenBefore, type GridSort } from "./grid";

describe("cells", () => {
  it.each([
    ["NULL", { text: "NULL", isNull: true, cut: false }],
    ["plain", { text: "plain", isNull: false, cut: false }],
    ["two\nlines", { text: "two lines", isNull: false, cut: true }],
    ["x".repeat(12), { text: "x".repeat(10) + "…", isNull: false, cut: true }],
  ])("%j", (text, want) => {
    expect(cellView(text, 10)).toEqual(want);
  });
});

describe("GridEdits", () => {
  const columns = ["v", "id", "b"];
  const rows = [
    ["a", "1", "x"],
    ["b", "2", "y"],
  ];

  it("builds one edit per row, keyed by the primary key, maps in column order", () => {
    const edits = new GridEdits(columns, ["id"]);
    edits.set(1, "v", "B");
    edits.set(0, "v", "A");
    edits.set(1, "b", null);
    expect(edits.rowEdits(rows)).toEqual([
      { key: { id: "1" }, set: { v: "A" } },
      { key: { id: "2" }, set: { b: null, v: "B" } },
    ]);
    expect(Object.keys(edits.rowEdits(rows)[1].set)).toEqual(["b", "v"]);
    expect(edits.value(1, "b", "y")).toBeNull();
    expect(edits.value(0, "b", "x")).toBe("x");
  });

  it("takes back changes one at a time, to the value before", () => {
    const edits = new GridEdits(columns, ["id"]);
    edits.set(0, "v", "A");
    edits.set(0, "v", "AA");
    expect(edits.undo()).toBe(true);
    expect(edits.value(0, "v", "a")).toBe("A");
    expect(edits.undo()).toBe(true);
    expect(edits.edited(0, "v")).toBe(false);
    expect(edits.rowEdits(rows)).toEqual([]);
    expect(edits.undo()).toBe(false);
  });

  it("a table without a key, or a result without its key column, is not editable", () => {
    expect(new GridEdits(columns, []).editable).toBe(false);
    expect(new GridEdits(columns, ["uuid"]).editable).toBe(false);
    expect(new GridEdits(columns, ["id"]).editable).toBe(true);
  });
});

describe("toCsv", () => {
  it("quotes what needs it and leaves NULL empty", () => {
    expect(
      toCsv({
        columns: ["a", "b,c"],
        rows: [["x\"y", "NULL"], ["1\n2", ""], ["NULL", "x"]],
        row_count: 3,
        truncated: false,
        nulls: [[1], [], []],
      }),
    ).toBe('a,"b,c"\r\n"x""y",\r\n"1\n2",\r\nNULL,x\r\n');
  });
});

describe("undoing written grid edits", () => {
  const columns = ["id", "region", "name"];
  // Row 0's region is SQL NULL; row 1's name is the text NULL.
  const rows = [
    ["7", "NULL", "Ann"],
    ["8", "eu", "NULL"],
  ];
  const nulls = [[1], []];

  it("sets each edited column back, finding the row by its key as written", () => {
    const edits = new GridEdits(columns, ["id", "region"]);
    edits.set(0, "name", "Bo");
    edits.set(1, "name", "Cy");
    // The key itself changed: the row is found under its new key.
    edits.set(1, "region", "us");
    edits.set(0, "name", null);
    expect(edits.undoEdits(rows, nulls)).toEqual([
      { key: { id: "7", region: null }, set: { name: "Ann" } },
      { key: { id: "8", region: "us" }, set: { name: "NULL", region: "eu" } },
    ]);
    // Applying the undo to the written rows gives the rows the run showed.
    const written = edits.rowEdits(rows, nulls);
    expect(written[0]).toEqual({ key: { id: "7", region: null }, set: { name: null } });
    expect(written[1]).toEqual({ key: { id: "8", region: "eu" }, set: { name: "Cy", region: "us" } });
    // Without marks every cell is its text.
    expect(edits.undoEdits(rows)[0].key).toEqual({ id: "7", region: "NULL" });
  });

  it.each([
    ["id=7, region=NULL: database error: deadlock", 1],
    ["id=8, region=eu: connection lite is read-only; refusing to run a write statement", 2],
    ["lite is not a configured connection", 0],
    ["id=7: something", 0],
  ])("counts the edits written before the failure %j", (error, before) => {
    const edits = [
      { key: { region: "x", id: "1" }, set: { name: "a" } },
      { key: { id: "7", region: null }, set: { name: "b" } },
      { key: { id: "8", region: "eu" }, set: { name: "c" } },
    ];
    expect(writtenBefore(error, edits)).toBe(before);
  });

  it("labels a key as the backend does", () => {
    expect(rowKeyLabel({ region: null, id: "7" })).toBe("id=7, region=NULL");
  });
});

describe("sorting the shown rows", () => {
  const rows = [["10", "b"], ["9", "B"], ["NULL", "a"], ["-2.5", "a10"], ["1e2", "a9"]];
  const nulls = [[], [], [0], [], []];

  it.each([
    // Numbers as numbers, not as text ("10" after "9"); NULL last both ways.
    [{ column: 0, dir: "asc" }, [3, 1, 0, 4, 2]],
    [{ column: 0, dir: "desc" }, [4, 0, 1, 3, 2]],
    // Text as a person reads it: case aside, digits by value, ties in run order.
    [{ column: 1, dir: "asc" }, [2, 4, 3, 0, 1]],
    [{ column: 1, dir: "desc" }, [0, 1, 3, 4, 2]],
    [null, [0, 1, 2, 3, 4]],
  ] as const)("%j", (sort, want) => {
    expect(sortedOrder(rows, sort as GridSort, nulls)).toEqual(want);
  });

  it("a column with one text among numbers sorts as text", () => {
    expect(sortedOrder([["1e2"], ["9"], ["x"]], { column: 0, dir: "asc" })).toEqual([0, 1, 2]);
  });

  it("a click sorts up, then down, then back to the run's order", () => {
    expect(nextSort(null, 2)).toEqual({ column: 2, dir: "asc" });
    expect(nextSort({ column: 2, dir: "asc" }, 2)).toEqual({ column: 2, dir: "desc" });
    expect(nextSort({ column: 2, dir: "desc" }, 2)).toBeNull();
    expect(nextSort({ column: 2, dir: "desc" }, 0)).toEqual({ column: 0, dir: "asc" });
  });
});

describe("more rows", () => {
  it.each([
    // NULL marks follow their rows, also when only one side had any.
    [undefined, [[0]], [[], [0]]],
    [[[1]], undefined, [[1], []]],
    [undefined, undefined, undefined],
  ])("marks %j then %j", (first, next, want) => {
    const joined = withMoreRows(
      { columns: ["a", "b"], rows: [["1", "x"]], row_count: 1, truncated: true, nulls: first },
      { columns: ["a", "b"], rows: [["NULL", "y"]], row_count: 1, truncated: false, nulls: next },
    );
    expect(joined.rows).toEqual([["1", "x"], ["NULL", "y"]]);
    expect([joined.row_count, joined.truncated, joined.nulls]).toEqual([2, false, want]);
  });
});
