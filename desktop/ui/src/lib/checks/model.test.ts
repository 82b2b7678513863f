import { describe, expect, it } from "vitest";
import type { CheckView, CrossReview } from "../api/checks";
import { checkActions, commandShown, crossActions, mergeByTab, readCheckView, readCrossReview } from "./model";

const view = (tab: string, state: string, summary = ""): unknown => ({ tab, state, command: "make", summary, output: "" });
const record = (tab: string, state: string, reviewer: string | null = null): unknown => ({
  tab,
  state,
  reviewer,
  agent: "Other",
  model: "default model",
  summary: "",
  notes: [],
  body: "",
  status: "",
});

describe("reading check and cross-review records", () => {
  it.each([
    [null, false],
    ["passed", false],
    [{ state: "passed" }, false],
    [{ tab: "t1", state: "done" }, false],
    [{ tab: "t1", state: "passed" }, true],
  ])("a check view from %j reads: %s", (payload, reads) => {
    expect(readCheckView(payload) !== null).toBe(reads);
  });

  it("a cross-review keeps only the findings that are findings", () => {
    const r = readCrossReview({
      ...(record("t1", "done") as object),
      notes: [{ path: "a.txt", line: 2, text: "typo" }, { path: "b.txt", line: "3", text: "x" }, null],
    });
    expect(r?.notes).toEqual([{ path: "a.txt", line: 2, text: "typo" }]);
    expect(readCrossReview(record("t1", "passed"))).toBeNull();
  });
});

describe("the listing and the events", () => {
  it("an event that came before the listing answered wins over the listing's record", () => {
    const newer = { t1: readCheckView(view("t1", "passed", "event")) as CheckView };
    const merged = mergeByTab([view("t1", "checking", "listed"), view("t2", "failed"), { tab: 3 }], readCheckView, newer);
    expect(Object.keys(merged).sort()).toEqual(["t1", "t2"]);
    expect(merged.t1.summary).toBe("event");
    expect(merged.t2.state).toBe("failed");
  });
});

describe("what the person may do", () => {
  it.each([
    [null, ["now"]],
    ["checking", ["skip"]],
    ["ask", ["trust", "skip"]],
    ["passed", ["now"]],
    ["failed", ["now"]],
    ["skipped", ["now"]],
  ])("a check that is %s offers %j", (state, actions) => {
    expect(checkActions(state === null ? null : readCheckView(view("t", state)))).toEqual(actions);
  });

  it.each([
    [null, null, ["now"]],
    ["running", "r1", ["skip", "reviewer"]],
    ["running", "gone", ["skip"]],
    ["done", "r1", ["now", "reviewer"]],
    ["failed", null, ["now"]],
    ["skipped", null, ["now"]],
  ])("a cross-review %s with reviewer %s offers %j", (state, reviewer, actions) => {
    const r = state === null ? null : (readCrossReview(record("t", state, reviewer)) as CrossReview);
    expect(crossActions(r, (id) => id === "r1")).toEqual(actions);
  });

  it("a space's own command comes before the detected one", () => {
    expect(commandShown({ command: " make test ", detected: "npm test" })).toBe("make test");
    expect(commandShown({ command: "  ", detected: "npm test" })).toBe("npm test");
    expect(commandShown({ command: "", detected: null })).toBe("");
  });
});
