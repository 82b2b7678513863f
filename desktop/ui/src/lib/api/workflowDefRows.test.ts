// The workflow definition commands send the arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as defs from "./workflowDefs";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

const workflow: defs.Workflow = {
  id: "ship",
  name: "Ship",
  description: "",
  icon: "flow",
  steps: [],
  scope: "repo",
  path: "",
  issue: null,
  trusted: false,
  first_run: false,
  raw: null,
};

describe("the commands of the workflows tab", () => {
  it.each([
    ["workflows", () => defs.workflows("t")],
    ["workflow_parse", () => defs.workflowParse("ship", "name = 'Ship'")],
    ["workflow_save", () => defs.workflowSave("t", workflow, null)],
    ["workflow_delete", () => defs.workflowDelete("t", "ship", "repo")],
    ["workflow_import", () => defs.workflowImport("t", "name = 'Ship'", "ship", "personal")],
    ["workflow_suggest", () => defs.workflowSuggest("t")],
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
