// The usage, audit, space status and opened-link commands send the
// arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as usage from "./usage";
import * as git from "./git";
import * as files from "./files";
import * as app from "./app";
import * as review from "./review";
import * as sessions from "./sessions";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the usage, audit and space views", () => {
  it.each([
    ["session_usage", () => sessions.sessionUsage(3)],
    ["usage_breakdown", () => usage.usageBreakdown()],
    ["turn_stats", () => usage.turnStats(0)],
    ["audit_tail", () => usage.auditTail(50)],
    ["audit_counts", () => usage.auditCounts(0, 10)],
    ["space_status", () => git.spaceStatus(["/w"])],
    ["workspace_git_status", () => files.workspaceGitStatus()],
    ["take_opened_links", () => app.takeOpenedLinks()],
    ["review_edit", () => review.reviewEdit("t", "c1", "hi")],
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

  it("the optional arguments may be left out", async () => {
    const bodies: unknown[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      bodies.push(JSON.parse(String(init.body)));
      return { ok: true, text: async () => "null" } as Response;
    });
    await usage.auditTail();
    await usage.auditCounts(5);
    expect(bodies).toEqual([{}, { sinceMs: 5 }]);
  });
});
