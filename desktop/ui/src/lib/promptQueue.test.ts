import { describe, expect, it } from "vitest";
import { PromptQueues, channelTags, readTabMessage } from "./promptQueue";

const msg = (text: string, replace: string | null = null, update = false) => ({ id: "t", text, replace, update });

describe("a tab's prompt queue", () => {
  it("sends in order, one at a time, only when the tab can take a prompt", () => {
    const q = new PromptQueues();
    q.receive(msg("first"));
    q.addOwn("t", "mine");
    expect(q.take("t", false)).toBeNull();
    expect(q.take("t", true)).toEqual({ text: "first", replace: null, fromAgent: true });
    expect(q.take("t", true)).toEqual({ text: "mine", replace: null, fromAgent: false });
    expect(q.take("t", true)).toBeNull();
  });

  it.each([
    // name, messages, what stays queued
    ["a replace key stands once, in its latest version, keeping its place",
      [msg("a"), msg("list v1", "approvals:t"), msg("b"), msg("list v2", "approvals:t")], ["a", "list v2", "b"]],
    ["an empty text under a queued key removes it", [msg("x", "k"), msg("", "k")], []],
    ["an update with an empty text removes the queued message", [msg("x", "k"), msg("", "k", true)], []],
    ["an update refreshes only what is still queued", [msg("late", "k", true)], []],
    ["an update refreshes a queued message", [msg("v1", "k"), msg("v2", "k", true)], ["v2"]],
    ["an empty text with a key and nothing queued is dropped", [msg("", "k")], []],
    ["messages without a key are all kept", [msg("a"), msg("a")], ["a", "a"]],
  ])("%s", (_name, messages, kept) => {
    const q = new PromptQueues();
    for (const m of messages) q.receive(m);
    expect(q.queued("t").map((x) => x.text)).toEqual(kept);
  });

  it("a paused queue waits until a message un-pauses it (a removal does not)", () => {
    const q = new PromptQueues();
    q.receive(msg("x", "k"));
    q.pause("t");
    expect(q.take("t", true)).toBeNull();
    q.receive(msg("", "other", true));
    expect(q.isPaused("t")).toBe(true);
    q.receive(msg("y"));
    expect(q.isPaused("t")).toBe(false);
    expect(q.take("t", true)?.text).toBe("x");
  });

  it("a queue held with its family waits for the person, whatever agents send", () => {
    const q = new PromptQueues();
    q.hold("t");
    q.receive(msg("[Report from agent-4] done"));
    q.receive(msg("another report"));
    expect(q.isPaused("t")).toBe(true);
    expect(q.take("t", true)).toBeNull();
    q.resume("t");
    expect(q.take("t", true)?.text).toBe("[Report from agent-4] done");
  });

  it("keeps a waiting prompt's pictures with it", () => {
    const q = new PromptQueues();
    const picture = { media_type: "image/png", data: "AQID" };
    q.addOwn("t", "look at this", [picture]);
    q.addOwn("t", "and then this");
    expect(q.take("t", true)).toEqual({ text: "look at this", replace: null, fromAgent: false, images: [picture] });
    expect(q.take("t", true)?.images).toBeUndefined();
  });

  it("answers the channel prompts it drops when the tab's queue is forgotten", () => {
    const q = new PromptQueues();
    q.receive({ id: "t", text: "channel ask", replace: "mention:c7", update: false });
    q.receive({ id: "t", text: "discussion turn", replace: "discussion:d1", update: false });
    q.addOwn("t", "my own");
    q.receive({ id: "t", text: "another ask", replace: "mention:c9", update: false });
    q.receive({ id: "u", text: "other tab", replace: "mention:c8", update: false });
    expect(q.forget("t")).toEqual(["c7", "c9"]);
    expect(q.queued("t")).toEqual([]);
    expect(q.forget("t")).toEqual([]);
    expect(channelTags([{ text: "x", replace: "mention:", fromAgent: true }])).toEqual([]);
  });

  it.each([
    [{ id: "t", text: "hi", replace: null, update: false }, { id: "t", text: "hi", replace: null, update: false }],
    [{ id: "t", text: "hi" }, { id: "t", text: "hi", replace: null, update: false }],
    [{ id: "", text: "hi" }, null],
    [{ id: "t", text: 5 }, null],
    [null, null],
    ["text", null],
  ])("reads %j", (payload, read) => {
    expect(readTabMessage(payload)).toEqual(read);
  });
});
