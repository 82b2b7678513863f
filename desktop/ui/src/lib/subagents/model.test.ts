import { describe, expect, it } from "vitest";
import { hasEnded, readTranscript, subagentLine, subagentsOf } from "./model";

const run = (more: Record<string, unknown> = {}) => ({
  id: "sa_1",
  session: "t1",
  title: "Look around",
  task: "find x",
  model: "explorer",
  state: "running",
  steps: 0,
  activity: "starting",
  tokens_in: 0,
  tokens_out: 0,
  started_ms: 10,
  finished_ms: null,
  output: "",
  background: false,
  ...more,
});

describe("the sub-agent list", () => {
  it("keeps the tab's runs in order and drops what is not one", () => {
    const list = subagentsOf(
      [run(), run({ id: "sa_2", session: "t2" }), run({ id: "sa_3", state: "lost" }), { id: "sa_4" }, run({ id: "sa_5", state: "done", finished_ms: 20 })],
      "t1",
    );
    expect(list.map((s) => [s.id, s.state, s.finished_ms])).toEqual([
      ["sa_1", "running", null],
      ["sa_5", "done", 20],
    ]);
    expect(subagentsOf(null, "t1")).toEqual([]);
    expect(hasEnded(list)).toBe(true);
    expect(hasEnded(list.slice(0, 1))).toBe(false);
  });

  it.each([
    [run(), "starting · 0 steps"],
    [run({ activity: "Read a.txt", steps: 1, tokens_in: 120, tokens_out: 30 }), "Read a.txt · 1 step · 120 in · 30 out tokens"],
    [run({ state: "stopped", activity: "stopped", steps: 4, background: true }), "stopped · 4 steps · in the background"],
  ])("a row says what the run is doing %#", (r, line) => expect(subagentLine(subagentsOf([r], "t1")[0])).toBe(line));

  it("reads the transcript's lines of known roles only", () => {
    expect(
      readTranscript([
        { role: "user", text: "find x" },
        { role: "tool", text: "→ Read {}" },
        { role: "system", text: "no" },
        { role: "assistant" },
        { role: "assistant", text: "found" },
      ]),
    ).toEqual([
      { role: "user", text: "find x" },
      { role: "tool", text: "→ Read {}" },
      { role: "assistant", text: "found" },
    ]);
    expect(readTranscript("x")).toEqual([]);
  });
});
