import { describe, expect, it } from "vitest";
import type { Discussion, Turn, TurnKind } from "../api/discussions";
import { floorText, forAgent, isLive, readDiscussion, roundOf, upsertDiscussion } from "./model";

const turn = (kind: TurnKind, n = 1): Turn => ({ n, who: "a", model: "", at: 0, kind, text: "", reply_to: null });

function discussion(more: Partial<Discussion> = {}): Discussion {
  return {
    id: "d1", topic: "Which database?", brief: null, owner: "agent-1", participants: ["agent-2", "agent-3", "agent-4"],
    max_rounds: 2, state: "open", floor: 0, turns: [], proposal: null, agreed: [], seen: {}, nudged: false,
    picked_up: false, asked: false, skips: 0, epoch: 1, why: null, conclusion: null, started_at: 0, ended_at: null,
    ...more,
  };
}

describe("the discussion floor", () => {
  it.each([
    // speaking turns so far, the round in progress (3 participants, 2 rounds)
    [[], 1],
    [["say", "say"], 1],
    [["say", "say", "skipped"], 2],
    [["say", "question", "owner", "person", "note", "say"], 1],
    [["say", "proposal", "agree", "say", "say"], 2],
    [["say", "say", "say", "say", "say", "say"], 2],
  ] as [TurnKind[], number][])("after %j it is round %i", (kinds, round) => {
    expect(roundOf(discussion({ turns: kinds.map((k, i) => turn(k, i + 1)) }))).toBe(round);
  });

  it.each([
    [{ state: "open", floor: 1 }, "agent-3 has the floor · round 1 of 2", true],
    [{ state: "waiting_owner" }, "Waiting for agent-1 to answer", true],
    [{ state: "stalled", why: "agent-2's tab is closed" }, "Stalled: agent-2's tab is closed", true],
    [{ state: "agreed" }, "Agreed", false],
    [{ state: "stopped" }, "Stopped by you", false],
    [{ state: "no_agreement" }, "No agreement", false],
  ] as [Partial<Discussion>, string, boolean][])("%j", (more, text, live) => {
    const d = discussion(more);
    expect([floorText(d), isLive(d)]).toEqual([text, live]);
  });
});

describe("the list of discussions", () => {
  it("a changed one keeps its place, a new one goes first, at most 50", () => {
    let list = [discussion({ id: "d2" }), discussion({ id: "d1" })];
    list = upsertDiscussion(list, discussion({ id: "d1", state: "stopped" }));
    expect(list.map((d) => [d.id, d.state])).toEqual([["d2", "open"], ["d1", "stopped"]]);
    list = upsertDiscussion(list, discussion({ id: "d3" }));
    expect(list.map((d) => d.id)).toEqual(["d3", "d2", "d1"]);
    for (let i = 4; i < 60; i++) list = upsertDiscussion(list, discussion({ id: `d${i}` }));
    expect(list.length).toBe(50);
    expect(list[0].id).toBe("d59");
  });

  it("a tab's own discussions come apart from the others", () => {
    const list = [discussion({ id: "d1" }), discussion({ id: "d2", owner: "x", participants: ["y", "z"] })];
    const { mine, others } = forAgent(list, "agent-3");
    expect([mine.map((d) => d.id), others.map((d) => d.id)]).toEqual([["d1"], ["d2"]]);
  });

  it("an event that is not a discussion is refused", () => {
    expect(readDiscussion({ id: "d1" })).toBeNull();
    expect(readDiscussion(discussion())?.id).toBe("d1");
  });
});
