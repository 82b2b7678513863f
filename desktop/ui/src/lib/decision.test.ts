import { describe, expect, it } from "vitest";
import * as D from "./decision";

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
