import { afterEach, describe, expect, it, vi } from "vitest";
import { createAgent, sendPrompt, setTabLevel } from "./sessions";
import { resolveApproval } from "./approvals";
import { startResizeDragging, toggleMaximize } from "./window";

type Call = { url: string; body: unknown };

function recordFetch(answer: { ok: boolean; body: string }) {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    calls.push({ url, body: JSON.parse(String(init.body)) });
    return { ok: answer.ok, text: async () => answer.body } as Response;
  });
  return calls;
}

afterEach(() => vi.unstubAllGlobals());

describe("the typed commands", () => {
  it.each([
    [() => sendPrompt("t1", "hi"), "send_prompt", { session: "t1", prompt: "hi", images: [] }],
    [() => createAgent({ kind: "worktree", group: "/w", autoBranch: true }), "create_agent", { kind: "worktree", group: "/w", autoBranch: true }],
    [() => setTabLevel("t1", "edits"), "set_tab_level", { session: "t1", level: "edits" }],
    [() => resolveApproval("ap_3", true), "resolve_approval", { id: "ap_3", approved: true, allowCopy: false }],
    [() => toggleMaximize(), "plugin:window|toggle_maximize", {}],
    [() => startResizeDragging("SouthEast"), "plugin:window|start_resize_dragging", { direction: "SouthEast" }],
  ])("sends the keys the backend reads (%#)", async (call, command, body) => {
    const calls = recordFetch({ ok: true, body: "null" });
    await call();
    expect(calls).toEqual([{ url: "ipc://localhost/" + encodeURIComponent(command), body }]);
  });

  it("a refusal rejects with the backend's text", async () => {
    recordFetch({ ok: false, body: JSON.stringify("No session is available.") });
    await expect(sendPrompt("nope", "hi")).rejects.toBe("No session is available.");
  });
});
