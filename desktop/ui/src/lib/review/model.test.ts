import { describe, expect, it } from "vitest";
import type { Anchor, Comment } from "../api/review";
import { actionsOf, codeParts, editableText, emptyReview, lineKey, placeComments, readReviewEvent, reviewRound } from "./model";

function comment(id: string, anchor: Partial<Anchor>, more: Partial<Comment> = {}): Comment {
  return {
    id,
    anchor: { path: "a.ts", side: "new", line: 1, end: null, code: "", file_level: false, at: "", ...anchor },
    thread: [{ by: "person", text: id, at: 0, round: null }],
    state: "pending",
    outdated: false,
    round: null,
    resolved_in: null,
    ...more,
  };
}

describe("comments placed on the diff across rounds", () => {
  it.each([
    ["a new-side line in the snapshot shown sits on its line", comment("c1", { line: 4, at: "T2" }), "on", lineKey("new", 4)],
    ["a comment followed to its moved line sits on the new number", comment("c1", { line: 9, at: "T2" }), "on", lineKey("new", 9)],
    ["a range sits on its last line", comment("c1", { line: 3, end: 5, at: "T2" }), "on", lineKey("new", 5)],
    ["an old-side line does not move with snapshots", comment("c1", { side: "old", line: 2, at: "T1" }), "on", lineKey("old", 2)],
    ["an outdated comment is listed apart", comment("c1", { line: 4, at: "T1" }, { outdated: true }), "apart", null],
    ["a new-side line counted in another snapshot is listed apart", comment("c1", { line: 4, at: "T1" }), "apart", null],
    ["a file-level comment belongs to the file", comment("c1", { file_level: true, line: 0 }), "file", null],
    ["a comment without a snapshot sits on its line", comment("c1", { line: 7 }), "on", lineKey("new", 7)],
  ])("%s", (_name, c, where, key) => {
    const placed = placeComments([c, comment("other", { path: "b.ts", line: 1 })], "a.ts", "T2");
    const found = where === "on" ? placed.onLines.get(key!) : where === "apart" ? placed.apart : placed.fileLevel;
    expect(found?.map((x) => x.id)).toEqual(["c1"]);
    const total = [...placed.onLines.values()].flat().length + placed.apart.length + placed.fileLevel.length;
    expect(total).toBe(1);
  });
});

describe("what a comment allows", () => {
  it.each([
    ["pending", { delete: true, resolve: false, followUp: false }],
    ["sent", { delete: false, resolve: true, followUp: false }],
    ["addressed", { delete: false, resolve: true, followUp: true }],
    ["no_reply", { delete: false, resolve: true, followUp: true }],
    ["resolved", { delete: false, resolve: false, followUp: true }],
  ] as const)("%s", (state, actions) => {
    expect(actionsOf(state)).toEqual(actions);
  });
});

describe("which comment's text can be edited", () => {
  const mine = { by: "person" as const, text: "mine", at: 0, round: null };
  it.each([
    ["a pending comment of the person", comment("c1", {}, { thread: [mine] }), "mine"],
    ["a sent one", comment("c1", {}, { state: "sent", thread: [{ ...mine, round: 1 }] }), null],
    ["a pending follow-up after the agent's reply", comment("c1", {}, { thread: [{ ...mine, round: 1 }, { by: "agent", text: "ok", at: 1, round: 1 }, mine] }), "mine"],
    ["one whose last entry is the agent's", comment("c1", {}, { thread: [mine, { by: "agent", text: "ok", at: 1, round: 1 }] }), null],
    ["one whose last entry went out in a round", comment("c1", {}, { thread: [{ ...mine, round: 2 }] }), null],
    ["one with no entry", comment("c1", {}, { thread: [] }), null],
  ])("%s", (_name, c, text) => expect(editableText(c)).toBe(text));
});

describe("the review event", () => {
  it("reads the tab and its review, and refuses what is not one", () => {
    expect(readReviewEvent({ session: "t", review: emptyReview() })).toEqual({ session: "t", review: emptyReview() });
    expect(readReviewEvent({ session: "t", review: { rounds: [] } })).toBeNull();
    expect(readReviewEvent("t")).toBeNull();
  });
});

describe("a review round's prompt in the conversation", () => {
  const header = "Review comments on your changes. (\u2212) is a removed line, (+) an added or unchanged one.\nAddress each one.";
  it.each([
    [
      `<review-notes round="1">\n${header}\n- [c1] a.ts:3 (+) \`let x\` \u2014 Name it better\n- [c2] b.ts (file) \u2014 Split &lt;this>\n</review-notes>`,
      { round: 1, note: "", comments: ["a.ts:3 (+) `let x` \u2014 Name it better", "b.ts (file) \u2014 Split <this>"] },
    ],
    [
      `Please look again\n\n<review-notes round="2">\nFollow-ups.\n- [c1] a.ts:3 (\u2212)\n  you asked: Why?\n  answer: Because\n</review-notes>`,
      { round: 2, note: "Please look again", comments: ["a.ts:3 (\u2212)\nyou asked: Why?\nanswer: Because"] },
    ],
    ["Fix the <review-notes round=\"1\"> parser", null],
    ['<review-notes round="x">\n- [c1] a \u2014 b\n</review-notes>', null],
    ["plain words", null],
  ])("reads %j", (text, want) => {
    expect(reviewRound(text)).toEqual(want);
  });
});

describe("a round's line with inline code", () => {
  it.each([
    ["a.ts:3 (+) `let x` \u2014 Name it", [
      { text: "a.ts:3 (+) ", code: false },
      { text: "let x", code: true },
      { text: " \u2014 Name it", code: false },
    ]],
    ["`a` and `b`", [{ text: "a", code: true }, { text: " and ", code: false }, { text: "b", code: true }]],
    ["one ` left open", [{ text: "one ` left open", code: false }]],
    ["empty `` pair", [{ text: "empty ", code: false }, { text: " pair", code: false }]],
    ["", [{ text: "", code: false }]],
  ])("splits %j", (line, want) => {
    expect(codeParts(line)).toEqual(want);
  });
});
