import { describe, expect, it } from "vitest";
import { Conversations, applyAgentEvent, markSent, markStopping, newConversation } from "./conversation";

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
