// The schedule commands send the arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as schedules from "./schedules";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();
const job = {
  id: "",
  name: "n",
  space: "s",
  folder: "/f",
  agent: "fake",
  model: "",
  prompt: "p",
  schedule: { kind: "hourly" as const },
  on: false,
  skip_if_unchanged: false,
  allow: [],
  deleted: false,
  last_slot: 0,
  runs: [],
};

describe("the commands of the schedules view", () => {
  it.each([
    ["schedules", () => schedules.schedules()],
    ["save_schedule", () => schedules.saveSchedule(job)],
    ["run_schedule", () => schedules.runSchedule("j1")],
    ["delete_schedule", () => schedules.deleteSchedule("j1")],
    ["workflows", () => schedules.scheduleWorkflows("t")],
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
