import { describe, expect, it } from "vitest";
import type { Checkpoint } from "../api/checkpoints";
import { checkpointNote, checkpointsOf, checkpointsOfPrompts, promptLabel, readCheckpoints, restoreQuestion } from "./model";

const cp = (id: string, label: string, more: Partial<Checkpoint> = {}): Checkpoint => ({
  id,
  session: "t1",
  label,
  root: "/p",
  commit: "c0ffee",
  created_ms: 1,
  changed: 1,
  files: ["a.txt"],
  restored: false,
  automatic: false,
  left_out: [],
  ...more,
});

describe("the checkpoint list", () => {
  it("reads the backend's records and drops what is not one", () => {
    const list = readCheckpoints([
      { id: "cp_2", session: "t1", label: "go", root: "/p", commit: "ab", created_ms: 5, changed: null, files: [], restored: false, automatic: false },
      { id: "cp_1", session: "t2", label: "x", root: "/q", commit: "cd", created_ms: 4, changed: 2, files: ["a", 3, "b"], restored: true, automatic: true, left_out: ["big.bin"] },
      { session: "t1", commit: "ab" },
      null,
      "cp_3",
    ]);
    expect(list.map((c) => [c.id, c.changed, c.files, c.restored, c.automatic, c.left_out])).toEqual([
      ["cp_2", null, [], false, false, []],
      ["cp_1", 2, ["a", "b"], true, true, ["big.bin"]],
    ]);
    expect(checkpointsOf(list, "t2").map((c) => c.id)).toEqual(["cp_1"]);
    expect(readCheckpoints({ not: "a list" })).toEqual([]);
  });

  it("labels a prompt by its first 120 characters, never half of one", () => {
    const long = "é".repeat(100) + "😀".repeat(30);
    expect(Array.from(promptLabel(long))).toHaveLength(120);
    expect(promptLabel(long).endsWith("😀")).toBe(true);
    expect(promptLabel("short")).toBe("short");
  });
});

describe("each prompt's checkpoint", () => {
  // Newest first, as the backend lists them.
  it.each([
    ["one each", ["a", "b", "c"], [cp("cp_3", "c"), cp("cp_2", "b"), cp("cp_1", "a")], [[0, "cp_1"], [1, "cp_2"], [2, "cp_3"]]],
    ["a turn that changed nothing has none", ["a", "b", "c"], [cp("cp_3", "c"), cp("cp_1", "a")], [[0, "cp_1"], [2, "cp_3"]]],
    ["prompts of an earlier run have none", ["old", "old", "new"], [cp("cp_1", "new")], [[2, "cp_1"]]],
    ["the same prompt twice takes the newest last", ["again", "again"], [cp("cp_2", "again"), cp("cp_1", "again")], [[0, "cp_1"], [1, "cp_2"]]],
    ["a restore's own checkpoint is no prompt's", ["a"], [cp("cp_2", "before restoring “a”", { automatic: true }), cp("cp_1", "a")], [[0, "cp_1"]]],
    ["a long prompt matches its cut label", ["x".repeat(200)], [cp("cp_1", "x".repeat(120))], [[0, "cp_1"]]],
  ])("%s", (_, prompts, list, expected) => {
    const got = [...checkpointsOfPrompts(prompts, list)].map(([i, c]) => [i, c.id]).sort((x, y) => Number(x[0]) - Number(y[0]));
    expect(got).toEqual(expected);
  });
});

describe("the restore's question", () => {
  it("names the files that go back and what stays", () => {
    const q = restoreQuestion(cp("cp_1", "Fix the tests", { changed: 2, files: ["a.txt", "src/b.txt"], left_out: ["big.bin"] }));
    expect(q.title).toBe("Restore the folder to before “Fix the tests”?");
    expect(q.lines).toEqual(["2 files go back to how they were:"]);
    expect(q.files).toEqual(["a.txt", "src/b.txt"]);
    expect(q.leftOut).toEqual(["big.bin"]);
  });

  it.each([
    ["one file", cp("cp_1", "p"), "1 file goes back to how it was:", ["a.txt"]],
    ["not counted yet", cp("cp_1", "p", { changed: null, files: [] }), "This prompt's changes are not counted yet: every file that differs from the checkpoint goes back.", []],
  ])("%s", (_, c, line, files) => {
    const q = restoreQuestion(c);
    expect(q.lines).toEqual([line]);
    expect(q.files).toEqual(files);
  });

  it("asks of a restore's own checkpoint by its label", () => {
    expect(restoreQuestion(cp("cp_2", "before restoring “p”", { automatic: true })).title).toBe(
      "Restore the folder as it was before restoring “p”?",
    );
  });

  it.each([
    [cp("cp_1", "p", { changed: null, files: [] }), "turn not counted yet"],
    [cp("cp_1", "p", { changed: 3 }), "3 files changed"],
    [cp("cp_1", "p", { changed: 1, restored: true }), "1 file changed · restored"],
  ])("a row notes %#", (c, note) => expect(checkpointNote(c)).toBe(note));
});
