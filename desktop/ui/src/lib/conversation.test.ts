import { describe, expect, it } from "vitest";
import {
  Conversations,
  applyAgentEvent,
  letGoEarlier,
  markSent,
  markStopping,
  newConversation,
  takeBackEarlier,
  type Conversation,
  type Item,
} from "./conversation";
import { historyItems } from "./history";

const ev = (kind: string, rest: Record<string, unknown> = {}) => ({ session: "t1", kind, ...rest });

describe("a tab's conversation from its agent events", () => {
  it("turns a streamed turn into the items the person reads", () => {
    const conv = newConversation();
    markSent(conv);
    expect(conv.turn).toBe("working");
    for (const e of [
      ev("prompt", { text: "fix the test", origin: "main" }),
      ev("thinking_delta", { text: "Let me " }),
      ev("thinking_delta", { text: "look." }),
      ev("text_delta", { text: "I will " }),
      ev("text_delta", { text: "edit it." }),
      ev("tool_call", { id: "c1", name: "Write a.txt", input: { path: "a.txt" } }),
      ev("tool_result", { id: "c1", name: "Write a.txt", content: "written", is_error: false, data: { diff: "+x" } }),
      ev("text_delta", { text: "Done." }),
      ev("usage", { input: 120, output: 30 }),
      ev("context", { used: 5000, size: 200000 }),
      ev("done", { text: "" }),
    ])
      applyAgentEvent(conv, e);
    expect(conv.items).toEqual([
      { kind: "user", text: "fix the test", origin: "main" },
      { kind: "thinking", text: "Let me look." },
      { kind: "assistant", text: "I will edit it." },
      {
        kind: "tool",
        id: "c1",
        name: "Write a.txt",
        input: { path: "a.txt" },
        result: { content: "written", isError: false, data: { diff: "+x" }, shots: [] },
      },
      { kind: "assistant", text: "Done." },
    ]);
    expect(conv.turn).toBe("done");
    expect(conv.usage).toEqual({ input: 120, output: 30 });
    expect(conv.context).toEqual({ used: 5000, size: 200000 });
  });

  it("a stopped turn says so once it ends, and what its agent still says after the stop is dropped until the next prompt", () => {
    const conv = newConversation();
    markSent(conv);
    applyAgentEvent(conv, ev("text_delta", { text: "Working" }));
    markStopping(conv);
    expect(conv.stopping).toBe(true);
    for (const e of [ev("text_delta", { text: " on" }), ev("done", { text: "" }), ev("text_delta", { text: " late" }), ev("tool_call", { id: "c9", name: "Late" })])
      applyAgentEvent(conv, e);
    expect(conv.items).toEqual([
      { kind: "assistant", text: "Working" },
      { kind: "notice", text: "Stopped", tone: "info" },
    ]);
    expect(conv).toMatchObject({ turn: "stopped", stopping: false });
    applyAgentEvent(conv, ev("prompt", { text: "again", origin: "main" }));
    applyAgentEvent(conv, ev("text_delta", { text: "Fresh" }));
    applyAgentEvent(conv, ev("done", { text: "" }));
    expect(conv.items.slice(2).map((i) => ("text" in i ? i.text : i.kind))).toEqual(["again", "Fresh"]);
    expect(conv.turn).toBe("done");
  });

  it("a sent prompt shows its pictures once its echo arrives, and only that prompt", () => {
    const conv = newConversation();
    markSent(conv, ["data:image/png;base64,AQID"]);
    applyAgentEvent(conv, ev("prompt", { text: "see this", origin: "main" }));
    applyAgentEvent(conv, ev("prompt", { text: "from phone", origin: "phone" }));
    expect(conv.items).toEqual([
      { kind: "user", text: "see this", origin: "main", pictures: ["data:image/png;base64,AQID"] },
      { kind: "user", text: "from phone", origin: "phone" },
    ]);
  });

  it("keeps the ask and flag calls the backend announces, in their place, even after a stop", () => {
    const conv = newConversation();
    markSent(conv);
    markStopping(conv);
    applyAgentEvent(conv, ev("ask", { id: "ask_1", input: { question: "Ship?" } }));
    applyAgentEvent(conv, ev("flag", { id: "flag_1", input: { kind: "risk", text: "R" } }));
    expect(conv.items).toEqual([
      { kind: "ask", id: "ask_1", input: { question: "Ship?" } },
      { kind: "flag", id: "flag_1", input: { kind: "risk", text: "R" } },
    ]);
  });

  it("a stop asked when no turn runs changes nothing", () => {
    const conv = newConversation();
    markStopping(conv);
    applyAgentEvent(conv, ev("done", { text: "" }));
    expect(conv.items).toEqual([]);
    expect(conv.turn).toBe("done");
  });

  it("shows the person's words of a prompt, not the note sent with them, live and restored", () => {
    const note = '\n\n<looking_at note="What the person is looking at in Trelvin right now; see_app has more.">\nView: Chat\n</looking_at>';
    const conv = newConversation();
    applyAgentEvent(conv, ev("prompt", { text: "what does this do?" + note }));
    applyAgentEvent(conv, ev("prompt", { text: "a </looking_at> of my own" }));
    expect(conv.items.map((i) => (i.kind === "user" ? i.text : ""))).toEqual(["what does this do?", "a </looking_at> of my own"]);
    const stored = historyItems([{ role: "user", content: [{ type: "text", text: "why red?" + note }] }]);
    expect(stored).toEqual([{ kind: "user", text: "why red?", origin: null }]);
  });

  it("keeps a call's name and kind through its result", () => {
    const conv = newConversation();
    applyAgentEvent(conv, ev("tool_call", { id: "c1", name: "rm -rf build", input: null, tool_kind: "execute" }));
    applyAgentEvent(conv, ev("tool_result", { id: "c1", name: "", content: "", is_error: true }));
    expect(conv.items[0]).toMatchObject({ name: "rm -rf build", toolKind: "execute" });
  });

  it("keeps a result whose call it never saw, and updates a call seen again", () => {
    const conv = newConversation();
    applyAgentEvent(conv, ev("tool_result", { id: "x", name: "Read", content: "boom", is_error: true, shots: ["a.png", 3] }));
    applyAgentEvent(conv, ev("tool_call", { id: "c2", name: "Edit", input: null }));
    applyAgentEvent(conv, ev("tool_call", { id: "c2", name: "Edit b.txt", input: { path: "b.txt" } }));
    expect(conv.items).toEqual([
      { kind: "tool", id: "x", name: "Read", input: null, result: { content: "boom", isError: true, data: null, shots: ["a.png"] } },
      { kind: "tool", id: "c2", name: "Edit b.txt", input: { path: "b.txt" }, result: null },
    ]);
  });

  it.each([
    ["failed", { message: "agent stopped: exit 1" }, { kind: "notice", text: "agent stopped: exit 1", tone: "error" }, "failed"],
    ["notice", { text: "model gone" }, { kind: "notice", text: "model gone", tone: "info" }, "idle"],
    ["refused", { text: "not allowed" }, { kind: "notice", text: "not allowed", tone: "refused" }, "idle"],
    ["prompt", { text: "from phone", origin: "phone" }, { kind: "user", text: "from phone", origin: "phone" }, "working"],
    ["verified", { command: "make test", ok: false, output: "1 failed" }, { kind: "verified", command: "make test", ok: false, output: "1 failed" }, "idle"],
  ])("shows %s", (kind, rest, item, turn) => {
    const conv = newConversation();
    applyAgentEvent(conv, ev(kind, rest));
    expect(conv.items).toEqual([item]);
    expect(conv.turn).toBe(turn);
  });

  it("a final text that repeats the streamed answer is not shown twice", () => {
    const conv = newConversation();
    applyAgentEvent(conv, ev("text_delta", { text: "All good." }));
    applyAgentEvent(conv, ev("done", { text: "All good." }));
    applyAgentEvent(conv, ev("done", { text: "Another answer." }));
    expect(conv.items.map((i) => (i.kind === "assistant" ? i.text : i.kind))).toEqual(["All good.", "Another answer."]);
  });

  it("routes by tab and ignores what it cannot read", () => {
    const all = new Conversations();
    for (const p of [
      { session: "a", kind: "text_delta", text: "to a" },
      { session: "b", kind: "text_delta", text: "to b" },
      { session: "a", kind: "no_such_kind", text: "?" },
      { kind: "text_delta", text: "no tab" },
      null,
      "text",
      { session: "a", kind: "usage", input: -5, output: "7" },
    ])
      all.apply(p);
    expect(all.get("a").items).toEqual([{ kind: "assistant", text: "to a" }]);
    expect(all.get("a").usage).toEqual({ input: 0, output: 0 });
    expect(all.get("b").items).toEqual([{ kind: "assistant", text: "to b" }]);
    expect([...all.byTab.keys()]).toEqual(["a", "b"]);
  });

  it("applies a frame's events as if one by one, tabs interleaved", () => {
    const frame: unknown[] = [
      { session: "a", kind: "prompt", text: "go", origin: "main" },
      { session: "b", kind: "thinking_delta", text: "hm" },
      { session: "a", kind: "thinking_delta", text: "Let " },
      { session: "b", kind: "text_delta", text: "B1 " },
      { session: "a", kind: "thinking_delta", text: "me." },
      { session: "a", kind: "text_delta", text: "One " },
      null,
      { session: "b", kind: "text_delta", text: "B2" },
      { session: "a", kind: "text_delta", text: "two." },
      { session: "a", kind: "tool_call", id: "c1", name: "Read", input: null },
      { session: "a", kind: "text_delta", text: "After " },
      { session: "a", kind: "text_delta", text: "the call." },
      { session: "b", kind: "text", text: "B whole" },
      { session: "b", kind: "text_delta", text: " and more" },
      { session: "a", kind: "done", text: "" },
    ];
    const oneByOne = new Conversations();
    for (const p of frame) oneByOne.apply(p);
    const batched = new Conversations();
    batched.applyBatch(frame);
    expect(batched.get("a")).toEqual(oneByOne.get("a"));
    expect(batched.get("b")).toEqual(oneByOne.get("b"));
    expect(batched.get("b").items).toEqual([
      { kind: "thinking", text: "hm" },
      { kind: "assistant", text: "B whole and more" },
    ]);
  });
});

describe("the part of a long conversation a tab holds", () => {
  // Turn n: its prompt, a tool call with its result and the answer.
  const turn = (n: number, call = "Read") => [
    ev("prompt", { text: `prompt ${n}`, origin: "main" }),
    ev("tool_call", { id: `c${n}`, name: call, input: { n } }),
    ev("tool_result", { id: `c${n}`, content: `out ${n}`, is_error: false }),
    ev("text_delta", { text: `answer ` }),
    ev("text_delta", { text: `${n}` }),
    ev("done", { text: "" }),
  ];
  // The same turn as the tab's stored conversation gives it back.
  const stored = (n: number) => [
    { role: "user", content: [{ type: "text", text: `prompt ${n}` }] },
    {
      role: "assistant",
      content: [
        { type: "tool_use", id: `c${n}`, name: "Read", input: { n } },
        { type: "tool_result", tool_use_id: `c${n}`, content: `out ${n}` },
        { type: "text", text: `answer ${n}` },
      ],
    },
  ];
  const texts = (items: Item[]) => items.map((i) => ("text" in i ? i.text : i.kind === "tool" ? i.id : i.kind));
  const stream = (conv: Conversation, from: number, to: number, keep: number) => {
    const tabs = new Conversations(new Map([["t1", conv]]));
    for (let n = from; n < to; n++) {
      tabs.applyBatch(turn(n));
      letGoEarlier(conv, keep);
    }
  };

  it("stays bounded over thousands of turns, letting go of whole turns and keeping every item's place", () => {
    const conv = newConversation();
    const most: number[] = [];
    for (let k = 0; k < 10; k++) {
      stream(conv, k * 500, (k + 1) * 500, 30);
      most.push(conv.items.length);
    }
    // Three items a turn, 15,000 in all; the tab holds between 30 and 60.
    expect(Math.max(...most)).toBeLessThanOrEqual(60);
    expect(conv.items.length).toBeGreaterThanOrEqual(30);
    expect(conv.base + conv.items.length).toBe(15000);
    expect(conv.items[0]).toMatchObject({ kind: "user", text: `prompt ${conv.dropped}` });
    expect(conv.base).toBe(3 * conv.dropped);
    expect(texts(conv.items.slice(-3))).toEqual(["prompt 4999", "c4999", "answer 4999"]);
  });

  it("lets nothing go below twice what it keeps", () => {
    const conv = newConversation();
    stream(conv, 0, 20, 30);
    expect(conv.items.length).toBe(60);
    expect([conv.base, conv.dropped]).toEqual([0, 0]);
  });

  it.each([
    ["the backend's announced ask", ev("ask", { id: "ask_1", input: { question: "Which one?" } }), "ask"],
    ["the backend's announced flag", ev("flag", { id: "f1", input: { kind: "unsure", text: "not sure" } }), "flag"],
    ["an agent's own ask call", ev("tool_call", { id: "q1", name: "mcp__trelvin__ask", input: { question: "Which?" } }), "tool"],
    ["an agent's own flag call", ev("tool_call", { id: "q2", name: "flag", input: { kind: "assumed", text: "x" } }), "tool"],
  ])("keeps every turn from %s on: the person's cards are read from it", (_name, event, kind) => {
    const conv = newConversation();
    stream(conv, 0, 50, 10);
    const tabs = new Conversations(new Map([["t1", conv]]));
    tabs.applyBatch([...turn(50), event]);
    const place = conv.base + conv.items.length - 1;
    stream(conv, 51, 200, 10);
    expect(conv.base).toBeLessThanOrEqual(place);
    expect(conv.items[place - conv.base]).toMatchObject({ kind });
    expect(conv.items.length).toBeGreaterThan(3 * 140);
  });

  it("reads the turns it let go back from the stored conversation, in order, each item at its place", () => {
    const conv = newConversation();
    stream(conv, 0, 100, 20);
    const base = conv.base;
    const held = texts(conv.items);
    expect(conv.dropped).toBeGreaterThan(0);
    const added = takeBackEarlier(conv, historyItems(Array.from({ length: 100 }, (_, n) => stored(n)).flat()));
    expect(added).toBe(base);
    expect(texts(conv.items)).toEqual(Array.from({ length: 100 }, (_, n) => [`prompt ${n}`, `c${n}`, `answer ${n}`]).flat());
    expect(texts(conv.items.slice(added))).toEqual(held);
    expect([conv.base, conv.dropped]).toEqual([0, 0]);
    // Read back once: a second ask adds nothing.
    expect(takeBackEarlier(conv, [])).toBe(0);
  });
});
