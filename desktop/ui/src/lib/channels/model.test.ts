import { describe, expect, it } from "vitest";
import type { Channel } from "../api/channels";
import {
  complete,
  completions,
  confirmCount,
  kReactions,
  ownMessage,
  pinnedMessages,
  reactionChoices,
  readChannel,
  splitArchived,
  tagAt,
  taggedNames,
  upsertChannel,
  waitingOn,
} from "./model";

const channel = (id: string, rev = 0, extra: Partial<Channel> = {}): Channel =>
  readChannel({ id, name: id, members: ["agent-2"], created_at: 0, archived: false, turns: [], waiting: [], rev, next_n: 1, ...extra }) as Channel;

describe("the tag the caret is in", () => {
  it.each([
    ["@", 1, { start: 0, query: "" }],
    ["hi @ag", 6, { start: 3, query: "ag" }],
    ["(@agent-2", 9, { start: 1, query: "agent-2" }],
    ["@agent.x", 8, { start: 0, query: "agent.x" }],
    ["hi @ag more", 11, null],
    ["mail@ag", 7, null],
    ["a-@ag", 5, null],
    ["@@ag", 4, null],
    ["no tag", 6, null],
  ])("%j with the caret at %i", (text, caret, expected) => {
    expect(tagAt(text, caret)).toEqual(expected);
  });
});

describe("completing a member's name", () => {
  const members = ["agent-2", "Agent-10", "reviewer"];

  it.each([
    ["", ["agent-2", "Agent-10", "reviewer", "everyone"]],
    ["ag", ["agent-2", "Agent-10"]],
    ["AGENT-1", ["Agent-10"]],
    ["ev", ["everyone"]],
    ["x", []],
  ])("what %j offers", (query, offered) => {
    expect(completions(query, members)).toEqual(offered);
  });

  it("offers no 'everyone' in a channel of one", () => {
    expect(completions("", ["agent-2"])).toEqual(["agent-2"]);
  });

  it("replaces the typed part, and the rest of the word under the caret, by the name and a space", () => {
    expect(complete("hi @ag please", 3, 6, "agent-2")).toEqual({ text: "hi @agent-2 please", caret: 12 });
    expect(complete("@agxx", 0, 3, "agent-2")).toEqual({ text: "@agent-2 ", caret: 9 });
  });
});

describe("the list and its events", () => {
  it("a newer copy replaces a channel, an older one does not, a deleted one leaves", () => {
    let list = upsertChannel([], channel("c1", 2));
    list = upsertChannel(list, channel("c2"));
    expect(list.map((c) => c.id)).toEqual(["c1", "c2"]);
    expect(upsertChannel(list, channel("c1", 1, { name: "old" }))[0].name).toBe("c1");
    expect(upsertChannel(list, channel("c1", 3, { name: "new" }))[0].name).toBe("new");
    expect(upsertChannel(list, channel("c1", 3, { deleted: true })).map((c) => c.id)).toEqual(["c2"]);
  });

  it("archived channels stand apart", () => {
    const { live, archived } = splitArchived([channel("c1"), channel("c2", 0, { archived: true })]);
    expect(live.map((c) => c.id)).toEqual(["c1"]);
    expect(archived.map((c) => c.id)).toEqual(["c2"]);
  });

  it("a record that is not a channel is dropped", () => {
    expect(readChannel({ id: "c1", name: "x" })).toBeNull();
    expect(readChannel(null)).toBeNull();
  });

  it("names whom the channel waits on once each", () => {
    const waits = [{ to: "agent-2" }, { to: "agent-3" }, { to: "agent-2" }] as Channel["waiting"];
    expect(waitingOn({ waiting: waits })).toEqual(["agent-2", "agent-3"]);
  });

  it.each([
    ["confirm:7", 7],
    ["#x is archived.", null],
    ["confirm:", null],
  ])("the refusal %j asks to confirm %s", (refusal, count) => {
    expect(confirmCount(refusal)).toBe(count);
  });
});

describe("the names a text tags", () => {
  const names = ["bob", "carol", "dave.x"];

  it.each([
    ["@bob @carol status?", ["bob", "carol"]],
    ["@carol then @bob and @carol again", ["carol", "bob"]],
    ["@Bob status?", []],
    ["mail bob@carol or a-@bob", []],
    ["@bob. done", ["bob"]],
    ["ask @dave.x", ["dave.x"]],
    ["@everyone now", ["bob", "carol", "dave.x"]],
    ["@bobby", []],
    ["(@bob)", ["bob"]],
  ])("%j tags %j", (text, tagged) => {
    expect(taggedNames(text, names)).toEqual(tagged);
  });

  it("reads a long text of tags in one pass", () => {
    const text = "@bob ".repeat(50_000) + "@carol";
    expect(taggedNames(text, names)).toEqual(["bob", "carol"]);
  });
});

describe("message actions as the record shows them", () => {
  const m = (n: number, who = "you") => ({ n, who, model: "", at: 0, kind: (who === "you" ? "person" : "say") as "person" | "say", text: `m${n}`, reply_to: null });

  it("marks the reactions a message has, so picking one again takes it back", () => {
    const c = channel("c1", 3, { reactions: { "2": ["\u{1F440}", "\u{1F44D}"] } });
    const choices = reactionChoices(c, 2);
    expect(choices.map((x) => x.reaction)).toEqual([...kReactions]);
    expect(choices.filter((x) => x.on).map((x) => x.reaction)).toEqual(["\u{1F44D}", "\u{1F440}"]);
    expect(reactionChoices(c, 3).some((x) => x.on)).toBe(false);
    // The heart is the one with the presentation selector, six bytes.
    expect(new TextEncoder().encode(kReactions[1]).length).toBe(6);
  });

  it("lists pinned messages in pin order, skipping ones that are gone", () => {
    const c = channel("c1", 1, { turns: [m(1), m(2, "bob"), m(3)], pinned: [3, 9, 1] });
    expect(pinnedMessages(c).map((x) => x.n)).toEqual([3, 1]);
    expect(pinnedMessages(channel("c2")).length).toBe(0);
  });

  it("lets the person change only their own messages", () => {
    expect(ownMessage(m(1))).toBe(true);
    expect(ownMessage(m(2, "bob"))).toBe(false);
    expect(ownMessage({ who: "", kind: "note" })).toBe(false);
  });
});
