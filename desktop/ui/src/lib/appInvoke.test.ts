import { afterEach, describe, expect, it, vi } from "vitest";
import { deliver } from "./ipc";
import {
  SETTINGS_IMPORT_REFUSAL,
  answerRequest,
  heldTranscript,
  startAppInvoke,
  trimmedItems,
  windowHandlers,
  type Handlers,
  type HeldTranscript,
} from "./appInvoke";
import { newConversation, type Item } from "./conversation";

type Call = { command: string; body: unknown; answering?: string };

// The backend as fetch reaches it: each command answers from `answers`
// (a value, or an Error for a refusal with that text).
function backend(answers: Record<string, unknown>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
    const answering = (init.headers as Record<string, string> | undefined)?.["Trelvin-Answers-Request"];
    calls.push({ command, body: JSON.parse(String(init.body)), answering });
    const answer = answers[command] ?? null;
    if (answer instanceof Error) return new Response(answer.message, { status: 400 });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return calls;
}

const noTranscripts = () => null;

describe("answering a request", () => {
  afterEach(() => vi.unstubAllGlobals());

  const handlers: Handlers = new Map([
    ["own", () => Promise.resolve({ from: "window" })],
    ["nothing", () => undefined],
    ["empty", () => Promise.resolve(undefined)],
    ["throws", () => { throw new Error("broke"); }],
    ["rejects", () => Promise.reject("plain text")],
    ["rejects_object", () => Promise.reject({ message: "with message" })],
    ["rejects_number", () => Promise.reject(42)],
  ]);

  it.each([
    ["a handler's value", { id: 1, cmd: "own", args: {} }, { id: 1, ok: true, result: { from: "window" } }, []],
    ["a handler that gives nothing: the command", { id: 2, cmd: "nothing", args: { a: 1 } },
      { id: 2, ok: true, result: { from: "backend" } }, [{ command: "nothing", body: { a: 1 } }]],
    ["a pending answer of nothing is null", { id: 3, cmd: "empty" }, { id: 3, ok: true, result: null }, []],
    ["no handler: the command, args null as {}", { id: 4, cmd: "stop_turn", args: null },
      { id: 4, ok: true, result: null }, [{ command: "stop_turn", body: {} }]],
    ["a refused command", { id: 5, cmd: "refused", args: {} }, { id: 5, ok: false, error: "No such tab." },
      [{ command: "refused", body: {} }]],
    ["a thrown error's message", { id: 6, cmd: "throws" }, { id: 6, ok: false, error: "broke" }, []],
    ["a rejected text", { id: 7, cmd: "rejects" }, { id: 7, ok: false, error: "plain text" }, []],
    ["a rejected object's message", { id: 8, cmd: "rejects_object" }, { id: 8, ok: false, error: "with message" }, []],
    ["a rejection without message, as text", { id: 9, cmd: "rejects_number" }, { id: 9, ok: false, error: "42" }, []],
    ["a plugin command is never reached", { id: 10, cmd: "plugin:event|emit", args: { event: "x" } },
      { id: 10, ok: false, error: "Command plugin:event|emit not found" }, []],
  ])("%s", async (_what, request, answer, calls) => {
    const sent = backend({ nothing: { from: "backend" }, refused: new Error("No such tab.") });
    expect(await answerRequest(request, handlers)).toEqual(answer);
    expect(sent).toEqual(calls);
  });

  it.each([[null], ["text"], [{ cmd: "x" }], [{ id: "1", cmd: "x" }], [{ id: 1 }]])(
    "no answer to %j, which is no request",
    async (request) => {
      const sent = backend({});
      expect(await answerRequest(request, handlers)).toBeNull();
      expect(sent).toEqual([]);
    },
  );

  it("settings_import_apply always fails with its sentence", async () => {
    const sent = backend({});
    const answer = await answerRequest({ id: 1, cmd: "settings_import_apply", args: {} }, windowHandlers(noTranscripts));
    expect(answer).toEqual({ id: 1, ok: false, error: SETTINGS_IMPORT_REFUSAL });
    expect(sent).toEqual([]);
  });

  it("the listener answers each request when it finishes; a command's own call carries its answer", async () => {
    const sent = backend({ stop_turn: null });
    let release: (v: unknown) => void = () => {};
    const slow = new Map([["slow", () => new Promise((r) => (release = r))]]);
    const stop = startAppInvoke(slow);
    deliver([
      { event: "app-invoke", payload: { id: 1, cmd: "slow", args: {} } },
      { event: "app-invoke", payload: { id: 2, cmd: "stop_turn", args: { session: "t1" } } },
      { event: "app-invoke", payload: { id: 3, cmd: "plugin:event|emit", args: {} } },
    ]);
    await vi.waitFor(() => expect(sent.length).toBe(2));
    release("late");
    await vi.waitFor(() => expect(sent.length).toBe(3));
    stop();
    expect(sent).toEqual([
      { command: "stop_turn", body: { session: "t1" }, answering: "2" },
      { command: "plugin:event|emit_to", body: { target: "", event: "app-invoke-result", payload: { id: 3, ok: false, error: "Command plugin:event|emit not found" } } },
      { command: "plugin:event|emit_to", body: { target: "", event: "app-invoke-result", payload: { id: 1, ok: true, result: "late" } } },
    ]);
  });

  it("a command call that never reached the backend is answered as failed", async () => {
    const calls: string[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
      calls.push(command === "plugin:event|emit_to" ? JSON.stringify(JSON.parse(String(init.body)).payload) : command);
      if (command !== "plugin:event|emit_to") throw new TypeError("Load failed");
      return new Response("null", { status: 200 });
    });
    const stop = startAppInvoke(new Map());
    deliver([{ event: "app-invoke", payload: { id: 4, cmd: "stop_turn", args: {} } }]);
    await vi.waitFor(() => expect(calls.length).toBe(2));
    stop();
    expect(calls).toEqual(["stop_turn", JSON.stringify({ id: 4, ok: false, error: "Load failed" })]);
  });
});

describe("session_history from the window's copy", () => {
  afterEach(() => vi.unstubAllGlobals());

  const item = (text: string): Item => ({ kind: "assistant", text });
  const held = (items: Item[], streaming = -1): HeldTranscript => ({ items, savedId: 12, streaming });

  it.each([
    ["origin web with items: the window's copy", { session: "t1", origin: "web" }, held([item("a"), item("b")], 1),
      { messages: [], saved_id: 12, times: [], items: [item("a"), item("b")], streaming: 1 }],
    ["no origin: the command", { session: "t1" }, held([item("a")]), "command"],
    ["another origin: the command", { session: "t1", origin: "phone" }, held([item("a")]), "command"],
    ["no transcript held: the command", { session: "t1", origin: "web" }, null, "command"],
    ["an empty transcript: the command", { session: "t1", origin: "web" }, held([]), "command"],
    ["a copy that let its earliest turns go: the command", { session: "t1", origin: "web" },
      { ...held([item("b")]), partial: true }, "command"],
  ])("%s", async (_what, args, transcript, want) => {
    const sent = backend({ session_history: { messages: ["stored"] } });
    const answer = await answerRequest({ id: 1, cmd: "session_history", args }, windowHandlers(() => transcript));
    if (want === "command") {
      expect(answer).toEqual({ id: 1, ok: true, result: { messages: ["stored"] } });
      expect(sent).toEqual([{ command: "session_history", body: args }]);
    } else {
      expect(answer).toEqual({ id: 1, ok: true, result: want });
      expect(sent).toEqual([]);
    }
  });

  it("drops the oldest eighth, rounded up, while over the limit and more than one is left", () => {
    const ten = Array.from({ length: 10 }, (_, i) => ({ n: i }));
    const size = (items: unknown[]) => JSON.stringify(items).length;
    expect(trimmedItems(ten, size(ten))).toEqual({ items: ten, dropped: 0 });
    // One over: 2 of 10 go (an eighth of 10 rounded up).
    expect(trimmedItems(ten, size(ten) - 1)).toEqual({ items: ten.slice(2), dropped: 2 });
    // Then 1 of 8, and so on.
    expect(trimmedItems(ten, size(ten.slice(2)) - 1)).toEqual({ items: ten.slice(3), dropped: 3 });
    // Never below one item, however large.
    expect(trimmedItems(ten, 1)).toEqual({ items: ten.slice(9), dropped: 9 });
    expect(trimmedItems([], 1)).toEqual({ items: [], dropped: 0 });
  });

  it("a long transcript keeps its newest items under 700000 characters, the streamed one counted from them", async () => {
    const big = Array.from({ length: 100 }, (_, i) => item(`${i}:` + "x".repeat(10_000)));
    backend({});
    const answer = await answerRequest(
      { id: 1, cmd: "session_history", args: { session: "t1", origin: "web" } },
      windowHandlers(() => held(big, 99)),
    );
    const result = (answer as { result: { items: Item[]; streaming: number } }).result;
    expect(JSON.stringify(result.items).length).toBeLessThanOrEqual(700_000);
    // 100 → 87 → 76 → 66 items: the first count under the limit.
    expect(result.items.length).toBe(66);
    expect(result.items[0]).toEqual(big[34]);
    expect(result.streaming).toBe(65);
  });

  it("the streamed item is the agent's last while a turn runs", () => {
    const conv = newConversation();
    conv.items = [{ kind: "user", text: "q", origin: null }, item("a")];
    expect(heldTranscript(conv, null).streaming).toBe(-1);
    conv.turn = "working";
    expect(heldTranscript(conv, 3)).toEqual({ items: conv.items, savedId: 3, streaming: 1, partial: false });
    conv.items.push({ kind: "notice", text: "n", tone: "info" });
    expect(heldTranscript(conv, 3).streaming).toBe(-1);
  });
});
