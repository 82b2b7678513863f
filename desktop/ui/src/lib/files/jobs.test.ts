import { describe, expect, it } from "vitest";
import type { AgentJob } from "../api/files";
import { ageText, ended, lastLine } from "./jobs";

describe("the jobs panel", () => {
  it.each([
    [1000, 1000_000, "0s"],
    [1000, 1059_900, "59s"],
    [1000, 1125_000, "2m 5s"],
    [1000, 1000_000 + 7_260_000, "2h 1m"],
    [2000, 1000_000, "0s"],
  ])("started %d, now %d", (started, now, want) => {
    expect(ageText(started, now)).toBe(want);
  });

  it.each([
    ["", ""],
    ["one\ntwo\n\n", "two"],
    ["10%\r20%\r30%", "30%"],
    ["done\r\n", "done"],
  ])("progress of %j", (output, want) => {
    expect(lastLine(output)).toBe(want);
  });

  it("tells which rows left the list", () => {
    const job = (id: number): AgentJob => ({ id, command: "c", session: "t", started: 0, output: "" });
    expect(ended([job(1), job(2), job(4294967295)], [job(2)]).map((j) => j.id)).toEqual([1, 4294967295]);
  });
});
