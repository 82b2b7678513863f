// @vitest-environment jsdom
// The window's prompt flow against the typed commands, with the backend's
// answers and events played by the test.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Pending = { command: string; body: Record<string, unknown>; answer: (ok: boolean, value: unknown) => void };

let calls: Pending[] = [];
// Commands whose answers wait for the test.
let held = new Set<string>();
// What commands other than send_prompt answer, by name (null when not named).
let replies: Record<string, unknown> = {};
// The module under test and its own ipc door, fresh for each test.
let deliver: (batch: { event: string; payload: unknown }[]) => void;

beforeEach(() => {
  calls = [];
  held = new Set(["send_prompt"]);
  replies = { list_agents: { active: "", sessions: [] } };
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
    return new Promise((resolve) => {
      const answer = (ok: boolean, value: unknown) =>
        resolve({ ok, text: async () => JSON.stringify(value) } as Response);
      // Only prompts (and what a test holds) wait for the test; the rest answer at once.
      if (!held.has(command)) answer(true, replies[command] ?? null);
      calls.push({ command, body: JSON.parse(String(init.body)), answer });
    });
  });
  vi.resetModules();
});

afterEach(() => vi.unstubAllGlobals());

const tab = (status: string, saved_id: number | null = null) => ({
  id: "t1", title: "", status, kind: "trelvin", group: "g", folder: "/w", path: "/w", remote: null,
  auto_approve: false, saved_id, acp_agent: "fake", branch: null, touched: false, parent: null,
  parent_proven: false, agent_name: "ada", managed: false, chat: false, incognito: false, reviews: null,
  spend: { tokens: 0, usd: 0, cap: null, paused: false, lifted: false }, waiting_on: null, level: null,
});
const status = (s: string) => deliver([{ event: "session-event", payload: tab(s) }]);
const prompts = () => calls.filter((c) => c.command === "send_prompt");
const settle = () => new Promise((r) => setTimeout(r, 0));

async function app() {
  deliver = (await import("./ipc")).deliver;
  const mod = await import("./app.svelte");
  mod.start();
  await settle();
  return mod;
}

describe("prompts from the composer", () => {
  it("after a stop, the tab stays quiet until the person sends again; then everything goes out in order", async () => {
    const { submit, stop, ui } = await app();
    status("idle");
    submit("t1", "first");
    status("working");
    submit("t1", "waiting");
    await stop("t1");
    // The stopped turn ends: what waited is not sent on its own.
    status("idle");
    prompts()[0].answer(true, null);
    await settle();
    expect(prompts().map((c) => c.body.prompt)).toEqual(["first"]);
    submit("t1", "after stop 1");
    submit("t1", "after stop 2");
    expect(prompts().map((c) => c.body.prompt)).toEqual(["first", "waiting"]);
    expect(ui.queued.t1).toBe(2);
    for (const next of ["after stop 1", "after stop 2"]) {
      status("working");
      // Its idle record can come before the prompt's answer: one turn at a time.
      status("idle");
      expect(prompts().at(-1)!.body.prompt).not.toBe(next);
      prompts().at(-1)!.answer(true, null);
      await settle();
      expect(prompts().at(-1)!.body.prompt).toBe(next);
    }
    expect(ui.queued.t1).toBe(0);
  });

  it("a prompt refused before its turn is kept to send again, its reason shown once", async () => {
    const { submit, unsent, conversationOf } = await app();
    status("idle");
    submit("t1", "please");
    prompts()[0].answer(false, "Not sent: stopped before it started.");
    await settle();
    expect(unsent.t1).toEqual({ text: "please", images: [], reason: "stopped before it started." });
    expect(conversationOf("t1").items).toEqual([]);
    expect(conversationOf("t1").turn).toBe("idle");
  });

  const agent = (payload: Record<string, unknown>) =>
    deliver([{ event: "agent-event", payload: { session: "t1", ...payload } }]);
  const echoed = () => agent({ kind: "prompt", text: "please", origin: "main" });

  it.each([
    ["a turn that failed, its answer first", echoed, "overloaded", "overloaded", "after", null],
    ["a turn that failed, its event first", echoed, "overloaded", "overloaded", "before", null],
    ["an agent that could not start, its answer first", () => {}, "Not sent: no such program", "no such program", "after", "please"],
    ["an agent that could not start, its event first", () => {}, "Not sent: no such program", "no such program", "before", "please"],
  ])("%s: the reason shows once", async (_name, run, refusal, message, event, kept) => {
    const { submit, unsent, conversationOf } = await app();
    status("idle");
    submit("t1", "please");
    run();
    const failed = () => agent({ kind: "failed", message });
    if (event === "before") failed();
    prompts()[0].answer(false, refusal);
    await settle();
    if (event === "after") failed();
    status("failed");
    const conv = conversationOf("t1");
    const errors = conv.items.filter((i) => i.kind === "notice" && i.tone === "error");
    const composer = unsent.t1?.reason ? [unsent.t1.reason] : [];
    expect([...errors.map((i) => ("text" in i ? i.text : "")), ...composer]).toEqual([message]);
    expect(unsent.t1?.text ?? null).toBe(kept);
    expect(conv.turn).toBe("failed");
  });

  it("a tab streaming turn after turn holds its newest turns and every item a view draws", async () => {
    const { conversationOf, drawing } = await app();
    status("idle");
    const turns = (from: number, to: number) => {
      for (let n = from; n < to; n++) {
        agent({ kind: "prompt", text: `p${n}`, origin: "main" });
        agent({ kind: "text_delta", text: `a${n}` });
        agent({ kind: "done", text: "" });
        // Its status flushes the streamed events.
        status("idle");
      }
    };
    turns(0, 1000);
    const conv = conversationOf("t1");
    // Drawn by no view: its last few turns.
    expect(conv.items.length).toBeLessThanOrEqual(80);
    expect(conv.base + conv.items.length).toBe(2000);
    expect(conv.items[0]).toMatchObject({ kind: "user", text: `p${conv.dropped}` });
    // Drawn from its first held item on: nothing it holds goes.
    const base = conv.base;
    drawing("t1", base);
    turns(1000, 1400);
    expect(conv.base).toBe(base);
    expect(conv.base + conv.items.length).toBe(2800);
    // Drawn from further down: the turns above that go, the drawn ones stay.
    drawing("t1", base + 300);
    turns(1400, 1401);
    expect(conv.base).toBe(base + 300);
    expect(conv.items[0]).toMatchObject({ kind: "user" });
    // Drawn no more: back to its last few turns.
    drawing("t1", null);
    turns(1401, 1402);
    expect(conv.items.length).toBeLessThanOrEqual(80);
    expect(conv.base + conv.items.length).toBe(2 * 1402);
  });

  it("a tab restored with a stored conversation shows it; one without asks for none", async () => {
    replies.list_agents = { active: "t1", sessions: [tab("idle", 4), { ...tab("idle"), id: "t2" }] };
    replies.session_history = {
      messages: [
        { role: "user", content: [{ type: "text", text: "hello" }] },
        { role: "assistant", content: [{ type: "text", text: "hi there" }] },
      ],
      saved_id: 4,
      times: [],
    };
    const { conversationOf } = await app();
    await settle();
    expect(calls.filter((c) => c.command === "session_history").map((c) => c.body)).toEqual([{ session: "t1" }]);
    expect(conversationOf("t1").items.map((i) => ("text" in i ? i.text : i.kind))).toEqual(["hello", "hi there"]);
  });
});

describe("the rail's list of tabs", () => {
  const lists = () => calls.filter((c) => c.command === "list_agents");
  const empty = { active: "", sessions: [] };

  it("a tab made while the list was asked for stays when the older list answers", async () => {
    held.add("list_agents");
    const { ws } = await app();
    status("idle");
    expect(ws.tabs.map((t) => t.id)).toEqual(["t1"]);
    lists()[0].answer(true, empty);
    await settle();
    expect(ws.tabs.map((t) => t.id)).toEqual(["t1"]);
    expect(ws.tabs[0].status).toBe("idle");
  });

  it("a record newer than the list wins over the list's", async () => {
    held.add("list_agents");
    const { ws } = await app();
    status("working");
    lists()[0].answer(true, { active: "t1", sessions: [tab("idle")] });
    await settle();
    expect(ws.tabs.map((t) => t.status)).toEqual(["working"]);
  });

  it("a tab closed elsewhere meanwhile does not come back", async () => {
    held.add("list_agents");
    const { ws } = await app();
    status("idle");
    deliver([{ event: "session-event", payload: "t0" }]);
    lists()[0].answer(true, empty);
    await settle();
    expect(ws.tabs).toEqual([]);
    for (const asked of lists().slice(1)) asked.answer(true, empty);
    await settle();
    expect(ws.tabs).toEqual([]);
  });
});
