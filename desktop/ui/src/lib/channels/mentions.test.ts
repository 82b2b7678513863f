import { describe, expect, it } from "vitest";
import type { MentionThread } from "../api/channels";
import { asksFrom, readThread, threadState, unseenAnswers, upsertThread } from "./mentions";

const thread = (tag: string, extra: Partial<MentionThread> = {}): MentionThread =>
  readThread({
    tag,
    from: "alice",
    to: "bob",
    q: "@bob status?",
    at: 100,
    answer: null,
    failed: false,
    answered_at: null,
    seen: false,
    interrupted: false,
    rev: 0,
    ...extra,
  }) as MentionThread;

describe("mention threads", () => {
  it("groups the threads of one ask under it, per asking chat", () => {
    const list = [
      thread("m2"),
      thread("m3", { to: "carol" }),
      thread("m5", { from: "carol", q: "@bob hi" }),
      thread("m6", { q: "@bob again", at: 200 }),
    ];
    const asks = asksFrom(list, "alice");
    expect(asks.map((a) => [a.q, a.threads.map((t) => t.tag)])).toEqual([
      ["@bob status?", ["m2", "m3"]],
      ["@bob again", ["m6"]],
    ]);
    expect(asksFrom(list, "bob")).toEqual([]);
  });

  it.each([
    [{}, "asking"],
    [{ interrupted: true }, "interrupted"],
    [{ answer: "All green." }, "answered"],
    [{ answer: "Its tab is closed: not asked.", failed: true }, "failed"],
  ] as [Partial<MentionThread>, string][])("a thread %j is %s", (extra, state) => {
    expect(threadState(thread("m1", extra))).toBe(state);
  });

  it("an answer event replaces the thread, an older copy does not", () => {
    let list = upsertThread([], thread("m1"));
    list = upsertThread(list, thread("m1", { answer: "Done.", rev: 2 }));
    expect(list[0].answer).toBe("Done.");
    expect(upsertThread(list, thread("m1", { rev: 1 }))[0].answer).toBe("Done.");
    expect(upsertThread(list, thread("m4")).map((t) => t.tag)).toEqual(["m1", "m4"]);
  });

  it("names the answers of this chat not seen yet", () => {
    const list = [
      thread("m1", { answer: "a" }),
      thread("m2", { answer: "b", seen: true }),
      thread("m3"),
      thread("m4", { answer: "c", from: "carol" }),
    ];
    expect(unseenAnswers(list, "alice")).toEqual(["m1"]);
  });

  it("drops a record that is not a thread", () => {
    expect(readThread({ tag: "m1" })).toBeNull();
    expect(readThread("m1")).toBeNull();
  });
});
