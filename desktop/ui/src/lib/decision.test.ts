import { describe, expect, it } from "vitest";
import * as D from "./decision";

describe("the agent's own answers on a card", () => {
  const once = { option_id: "once", name: "Allow", kind: "allow_once" };
  const always = { option_id: "always", name: "Always allow", kind: "allow_always" };
  const reject = { option_id: "no", name: "Reject", kind: "reject_once" };
  const never = { option_id: "never", name: "", kind: "reject_always" };
  it.each([
    ["Approve and Refuse give once and reject: the rest are shown", [once, always, reject, never], [always, never]],
    ["without allow once, Approve gives the first allowing answer", [always, reject], []],
    ["the usual two need no more buttons", [once, reject], []],
    ["none offered", undefined, []],
    ["broken entries are skipped", [null, { option_id: 3, kind: "allow_once" }, once, always], [always]],
  ])("%s", (_name, offered, shown) => {
    expect(D.ownAnswers(offered)).toEqual(shown);
  });

  it("an answer without a name says its kind", () => {
    expect(D.answerLabel(never)).toBe("reject always");
    expect(D.answerLabel(always)).toBe("Always allow");
  });
});

describe("a held call's description", () => {
  it("reads the card the backend describes", () => {
    expect(
      D.readDecision({
        verb: "Force-pushes",
        level: "critical",
        reach: "outside",
        undo: "none",
        touches: ["origin/main", 7],
        will: ["Rewrites the branch main on origin."],
      }),
    ).toEqual({
      verb: "Force-pushes",
      level: "critical",
      reach: "outside",
      undo: "none",
      touches: ["origin/main"],
      will: ["Rewrites the branch main on origin."],
    });
  });

  it("takes anything unknown as worth a look and cuts long lists", () => {
    const d = D.readDecision({ verb: "Runs", level: "panic", touches: Array.from({ length: 50 }, (_, i) => `f${i}`) });
    expect(d?.level).toBe("careful");
    expect(d?.touches.length).toBe(D.kMaxTouches);
    expect(D.reachText(d!.reach)).toBe("Reach unknown");
    expect(D.undoText("whatever")).toBe("Undo unknown");
    expect(D.readDecision(null)).toBeNull();
    expect(D.readDecision({ level: "routine" })).toBeNull();
  });
});

describe("questions to the person", () => {
  it("follows asked and answered questions", () => {
    const list: D.Question[] = [];
    D.addQuestion(list, {
      id: "q1",
      question: "Which database?",
      options: [
        { label: "Staging", description: null },
        { label: "Production", description: "the live one" },
        { description: "no label" },
      ],
    });
    D.addQuestion(list, { id: "q2", question: "Go on?", options: [] });
    D.addQuestion(list, { id: "", question: "no id" });
    D.addQuestion(list, { id: "q2", question: "Go on now?", options: [] });
    expect(list).toEqual([
      {
        id: "q1",
        question: "Which database?",
        options: [
          { label: "Staging", description: null },
          { label: "Production", description: "the live one" },
        ],
      },
      { id: "q2", question: "Go on now?", options: [] },
    ]);
    D.dropQuestion(list, "q1");
    D.dropQuestion(list, { id: "q2" });
    expect(list.map((q) => q.id)).toEqual(["q2"]);
  });
});

describe("the change a held edit proposes", () => {
  const held = (input: unknown) => "Edit notes.txt\n\n" + JSON.stringify(input, null, 2);
  it.each([
    ["an edit of part of a file", held({ file_path: "/w/notes.txt", old_string: "draft\n", new_string: "hello\nworld" }),
      { path: "/w/notes.txt", diff: "--- /w/notes.txt\n+++ /w/notes.txt\n@@ proposed @@\n-draft\n+hello\n+world\n" }],
    ["an edit that keeps lines between its changes", held({ path: "a.txt", oldText: "one\ntwo\nthree", newText: "one\n2\nthree" }),
      { path: "a.txt", diff: "--- a.txt\n+++ a.txt\n@@ proposed @@\n one\n-two\n+2\n three\n" }],
    ["a new file", held({ path: "a.txt", content: "x" }), { path: "a.txt", diff: "--- a.txt\n+++ a.txt\n@@ proposed @@\n+x\n" }],
    ["a command", held({ command: "rm -rf build" }), null],
    ["a path without a change", held({ path: "a.txt" }), null],
    ["no input", "Write a.txt", null],
    ["input that is no JSON object", "Write a.txt\n\n[1, 2]", null],
    ["input that is no JSON", "Write a.txt\n\n{oops", null],
  ])("%s", (_name, text, edit) => {
    expect(D.proposedEdit(text)).toEqual(edit);
  });

  it("names a held call by the title before its input", () => {
    expect(D.callTitle(held({ path: "a" }))).toBe("Edit notes.txt");
    expect(D.callTitle("Write a.txt")).toBe("Write a.txt");
  });
});

describe("a held write's preview", () => {
  it.each([
    [{ columns: [], before: [], after: [], truncated: false, not_run: "the table has triggers that act outside the transaction" },
      "preview not run: the table has triggers that act outside the transaction"],
    [{ columns: ["a"], before: [["1"]], after: [["2"]], truncated: false, not_run: null }, null],
    [null, null],
    [{ not_run: 3 }, null],
  ])("%j says %j", (preview, note) => {
    expect(D.previewNote(preview)).toBe(note);
  });
});
