import { afterEach, describe, expect, it, vi } from "vitest";
import { createAgent, sendPrompt, setTabLevel } from "./sessions";
import * as sessions from "./sessions";
import { escalateApproval, resolveApproval, resolveQuestion } from "./approvals";
import { liftSpendCap, setSpendCaps } from "./app";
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
    [() => createAgent({ space: "/w", autoBranch: true, branch: "" }), "create_agent", { space: "/w", autoBranch: true, branch: "" }],
    [() => setTabLevel("t1", "edits"), "set_tab_level", { session: "t1", level: "edits" }],
    [() => resolveApproval("ap_3", true), "resolve_approval", { id: "ap_3", approved: true, allowCopy: false }],
    [() => resolveApproval("ap_3", true, false, "always"), "resolve_approval", { id: "ap_3", approved: true, allowCopy: false, option: "always" }],
    [() => toggleMaximize(), "plugin:window|toggle_maximize", {}],
    [() => startResizeDragging("SouthEast"), "plugin:window|start_resize_dragging", { direction: "SouthEast" }],
    [() => sendPrompt("t1", "see", [{ media_type: "image/png", data: "AQID" }]), "send_prompt", { session: "t1", prompt: "see", images: [{ media_type: "image/png", data: "AQID" }] }],
    [() => sessions.renameSession("t1", "Notes"), "rename_session", { session: "t1", title: "Notes" }],
    [() => sessions.renameAgent("t1", "scribe"), "rename_agent", { session: "t1", name: "scribe" }],
    [() => sessions.setAutoApprove("t1", true), "set_auto_approve", { session: "t1", on: true }],
    [() => sessions.savedChats("deploy"), "saved_chats", { query: "deploy" }],
    [() => sessions.loadSavedChat(7), "load_saved_chat", { id: 7 }],
    [() => sessions.resumeSavedChat("t1", 7), "resume_saved_chat", { session: "t1", id: 7 }],
    [() => sessions.deleteSavedChat(7), "delete_saved_chat", { id: 7 }],
    [() => setSpendCaps({ tab: { tokens: 0, usd: 5 } }), "set_spend_caps", { caps: { tab: { tokens: 0, usd: 5 } } }],
    [() => liftSpendCap("t1"), "lift_spend_cap", { session: "t1" }],
    [() => escalateApproval("ap_2"), "escalate_approval", { id: "ap_2" }],
    [() => resolveQuestion("q1", null), "resolve_question", { id: "q1", answer: null }],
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
