import { describe, expect, it } from "vitest";
import { PromptQueues, channelTags, keptTab, promptText, readKeptQueues, readTabMessage } from "./promptQueue";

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

  it("keeps the note decided when the prompt was queued and sends it after the text", () => {
    const q = new PromptQueues();
    const note = "\n\n<looking_at note=\"x\">\nView: SQL\n</looking_at>";
    q.addOwn("t", "what's this?", [], note);
    q.addOwn("t", "plain");
    const first = q.take("t", true)!;
    expect(first.note).toBe(note);
    expect(promptText(first)).toBe("what's this?" + note);
    expect(promptText(q.take("t", true)!)).toBe("plain");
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

describe("queues kept across a restart", () => {
  const own = (text: string) => ({ text, replace: null, fromAgent: false });
  it.each([
    ["what was kept, read back", JSON.stringify([{ chat: 7, name: "agent-2", queue: [own("next"), { text: "report", replace: "mention:m1", fromAgent: true }] }]),
      [{ chat: 7, name: "agent-2", queue: [own("next"), { text: "report", replace: "mention:m1", fromAgent: true }] }]],
    ["pictures kept, odd ones left out", JSON.stringify([{ chat: null, name: "a", queue: [{ text: "see", images: [{ media_type: "image/png", data: "AA==", extra: 1 }, { data: 3 }] }] }]),
      [{ chat: null, name: "a", queue: [{ ...own("see"), images: [{ media_type: "image/png", data: "AA==" }] }] }]],
    ["odd entries and prompts are left out", JSON.stringify([null, { name: 3, queue: [] }, { chat: 1.5, name: "b", queue: [{ text: 4 }, own("kept")] }, { name: "c", queue: [] }]),
      [{ chat: null, name: "b", queue: [own("kept")] }]],
    ["a note kept with its prompt", JSON.stringify([{ chat: 2, name: "a", queue: [{ ...own("see"), note: "\n\nN" }, { ...own("x"), note: 7 }] }]),
      [{ chat: 2, name: "a", queue: [{ ...own("see"), note: "\n\nN" }, own("x")] }]],
    ["not JSON", "{", []],
    ["not a list", "{}", []],
    ["nothing kept", null, []],
  ])("%s", (_name, raw, kept) => {
    expect(readKeptQueues(raw)).toEqual(kept);
  });

  it("a kept queue finds its tab by its stored conversation, else its agent's name, and goes first", () => {
    const tabs = [
      { id: "s1", saved_id: 4, agent_name: "agent-1" },
      { id: "s2", saved_id: null, agent_name: "agent-2" },
    ];
    expect(keptTab({ chat: 4, name: "agent-9", queue: [] }, tabs)?.id).toBe("s1");
    expect(keptTab({ chat: 8, name: "agent-2", queue: [] }, tabs)?.id).toBe("s2");
    expect(keptTab({ chat: null, name: "agent-3", queue: [] }, tabs)).toBeUndefined();
    const q = new PromptQueues();
    q.addOwn("s2", "typed since");
    const before = q.changes;
    q.restore("s2", [own("kept")]);
    expect(q.changes).toBeGreaterThan(before);
    expect(q.entries()).toEqual([["s2", [own("kept"), own("typed since")]]]);
  });
});
