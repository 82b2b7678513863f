// The workflow run commands send the arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as runs from "./workflowRuns";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the workflow run view", () => {
  it.each([
    ["workflow_start", () => runs.workflowStart("t", "ship", "", null)],
    ["workflow_start", () => runs.workflowStart("t", "ship", "go", "abc123")],
    ["workflow_act", () => runs.workflowAct("r1", "skip", "flaky")],
    ["workflow_act", () => runs.workflowAct("r1", "stop", null)],
    ["workflow_resume", () => runs.workflowResume("r1", 2)],
    ["workflow_runs", () => runs.workflowRuns(null)],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls: { command: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? [])].sort());
  });
});
