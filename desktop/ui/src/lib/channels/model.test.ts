import { describe, expect, it } from "vitest";
import type { Channel } from "../api/channels";
import { complete, completions, confirmCount, readChannel, splitArchived, tagAt, upsertChannel, waitingOn } from "./model";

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
