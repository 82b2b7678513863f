import { describe, expect, it } from "vitest";
import type { Run, RunStatus, StepStatus } from "../../api/workflowRuns";
import type { Workflow } from "../../api/workflowDefs";
import {
  mergeBurst,
  mergeRun,
  readRun,
  readStart,
  readTrust,
  resumeSteps,
  runOfTab,
  secsText,
  startable,
  stepActions,
  stepSecs,
} from "./model";

const step = (status: StepStatus) => ({
  status,
  started: null,
  ended: null,
  attempts: 0,
  note: "",
  check: null,
  by: null,
  pass: 0,
  passes: [],
  settled: false,
  why: "",
});

function run(statuses: StepStatus[], current: number, status: RunStatus = "running", over = false, id = "r1", started = 1): Run {
  return {
    id,
    workflow: { id: "ship", name: "Ship", steps: statuses.map((_, i) => ({ id: `s${i}`, kind: "agent", title: `S${i}` })) },
    tab: "tab-1",
    session: "tab-1",
    note: "",
    status,
    current,
    started,
    ended: over ? 9 : null,
    steps: statuses.map(step),
    why: "",
  };
}

describe("the actions a step's state allows", () => {
  it.each<[string, StepStatus, string[]]>([
    ["a waiting step is approved or skipped", "waiting", ["approve", "skip"]],
    ["a failed step is fixed, retried or skipped", "failed", ["fix", "retry", "skip"]],
    ["a running step may be skipped", "running", ["skip"]],
    ["a step being checked waits for its check", "checking", []],
    ["a pending step has nothing yet", "pending", []],
    ["a done step is settled", "done", []],
  ])("%s", (_, status, actions) => {
    expect(stepActions(run(["done", status, "pending"], 1), 1)).toEqual(actions);
  });

  it("only the current step of a run still going has actions", () => {
    const r = run(["failed", "waiting"], 1);
    expect(stepActions(r, 0)).toEqual([]);
    expect(stepActions({ ...r, ended: 5, status: "stopped" }, 1)).toEqual([]);
    expect(stepActions(r, 7)).toEqual([]);
  });
});

describe("where a run may be resumed from", () => {
  it.each<[string, RunStatus, number, number[]]>([
    ["a stopped run, up to its step", "stopped", 2, [0, 1, 2]],
    ["a failed run at its first step", "failed", 0, [0]],
    ["an interrupted run past its end keeps to the last step", "interrupted", 9, [0, 1, 2]],
    ["a finished run is run again instead", "done", 2, []],
    ["a running run is still going", "running", 1, []],
    ["a waiting run is still going", "waiting", 1, []],
  ])("%s", (_, status, current, from) => {
    expect(resumeSteps(run(["done", "done", "pending"], current, status, status !== "running" && status !== "waiting"))).toEqual(from);
  });
});

describe("the runs kept", () => {
  it("an event replaces its run in place and a new run goes first", () => {
    const old = run(["done"], 0, "done", true, "r0", 1);
    const live = run(["running"], 0, "running", false, "r1", 5);
    let list = mergeRun([old], live);
    expect(list.map((r) => r.id)).toEqual(["r1", "r0"]);
    list = mergeRun(list, { ...live, status: "waiting" });
    expect(list.map((r) => [r.id, r.status])).toEqual([
      ["r1", "waiting"],
      ["r0", "done"],
    ]);
  });

  it("a burst of events keeps each run's newest copy, in place", () => {
    const other = run(["done"], 0, "done", true, "r0", 1);
    const burst = Array.from({ length: 10 }, (_, k) => ({ ...run(["running", "pending"], k % 2), attempts: k, why: `e${k}` }));
    const list = mergeBurst([other], burst);
    expect(list.map((r) => [r.id, r.why])).toEqual([
      ["r1", "e9"],
      ["r0", ""],
    ]);
    expect(mergeBurst(list, [])).toBe(list);
  });

  it("the tab's view shows its unfinished run before a newer finished one, and no other tab's", () => {
    const going = run(["running"], 0, "running", false, "a", 1);
    const newer = run(["done"], 0, "done", true, "b", 9);
    const elsewhere = { ...run(["running"], 0, "running", false, "c", 10), tab: "tab-2", session: "tab-2" };
    expect(runOfTab([elsewhere, newer, going], "tab-1")?.id).toBe("a");
    expect(runOfTab([elsewhere, newer], "tab-1")?.id).toBe("b");
    expect(runOfTab([elsewhere], "tab-1")).toBeNull();
  });

  it.each<[string, unknown]>([
    ["not an object", "x"],
    ["no id", { ...run(["done"], 0), id: 4 }],
    ["an unknown status", { ...run(["done"], 0), status: "exploded" }],
    ["an unknown step status", { ...run(["done"], 0), steps: [{ status: "<img src=x onerror=alert(1)>" }] }],
    ["no steps", { ...run(["done"], 0), steps: null }],
  ])("a record with %s is refused", (_, value) => {
    expect(readRun(value)).toBeNull();
  });
});

describe("a start's answer and the trust card", () => {
  it("a started run, an untrusted answer and a sentence each read as theirs", () => {
    const r = run(["running"], 0);
    expect(readStart(r, "tab-1", "ship")).toEqual({ kind: "started", run: r });
    expect(
      readStart({ kind: "untrusted", commands: [["test", "make check"], ["ok", "approver: parent"]], hash: "h1" }, "tab-1", "ship"),
    ).toEqual({
      kind: "untrusted",
      card: { session: "tab-1", id: "ship", commands: [["test", "make check"], ["ok", "approver: parent"]], hash: "h1" },
    });
    expect(readStart({ kind: "other", message: "No such workflow." }, "tab-1", "x")).toEqual({ kind: "said", message: "No such workflow." });
    expect(readStart(null, "tab-1", "x").kind).toBe("said");
  });

  it.each<[string, unknown, boolean]>([
    ["a whole event", { session: "t", id: "ship", commands: [["test", "make"]], hash: "h" }, true],
    ["a pair of three", { session: "t", id: "ship", commands: [["a", "b", "c"]], hash: "h" }, false],
    ["no hash", { session: "t", id: "ship", commands: [] }, false],
    ["a command that is not text", { session: "t", id: "ship", commands: [["a", 3]], hash: "h" }, false],
  ])("a trust event: %s", (_, value, ok) => {
    expect(readTrust(value) !== null).toBe(ok);
  });
});

describe("a step's time", () => {
  it.each([
    ["not started", { status: "pending", started: null, ended: null }, null],
    ["ended", { status: "done", started: 100, ended: 107 }, 7],
    ["still checking", { status: "checking", started: 100, ended: null }, 30],
    ["running", { status: "running", started: 100, ended: null }, 30],
    ["waiting without an end", { status: "waiting", started: 100, ended: null }, null],
    ["a clock gone back", { status: "done", started: 100, ended: 90 }, 0],
  ] as const)("%s", (_name, times, secs) => {
    expect(stepSecs({ ...step(times.status), started: times.started, ended: times.ended }, 130)).toBe(secs);
  });

  it("reads as seconds, then minutes and seconds", () => {
    expect([secsText(0), secsText(59.9), secsText(60), secsText(754)]).toEqual(["0s", "59s", "1m 0s", "12m 34s"]);
  });
});

describe("the workflows a run starts from", () => {
  const def = (id: string, issue: string | null, steps = 1) => ({ id, issue, steps: Array(steps).fill({}) }) as unknown as Workflow;
  it("leaves out those that could not be read or have no steps", () => {
    expect(startable([def("a", null), def("b", "line 2: bad"), def("c", null, 0), def("d", null)]).map((d) => d.id)).toEqual(["a", "d"]);
  });
});
