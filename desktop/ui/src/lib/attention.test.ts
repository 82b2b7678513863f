import { describe, expect, it } from "vitest";
import { Attention, NoticeBurst, burstNotice, notice, tabLabel, turnEnd, windowTitle, type Moment } from "./attention";

describe("tabs that want the person", () => {
  it("counts tabs out of view once each, until the person looks at them", () => {
    let shown = "a";
    const attention = new Attention((tab) => tab === shown);
    expect(attention.raise("a")).toBe(false);
    expect(attention.raise("b")).toBe(true);
    expect(attention.raise("b")).toBe(true);
    expect(attention.raise("c")).toBe(true);
    expect(attention.count).toBe(2);
    shown = "b";
    attention.seen("b");
    expect(attention.count).toBe(1);
    expect(windowTitle(attention.count)).toBe("(1) Trelvin");
    expect(windowTitle(0)).toBe("Trelvin");
  });

  it.each([
    ["working", "done", "done"],
    ["blocked", "failed", "failed"],
    ["working", "idle", null],
    ["idle", "done", null],
    [undefined, "done", null],
    ["working", "blocked", null],
  ] as const)("a record going from %s to %s ends a turn: %s", (before, after, reason) => {
    expect(turnEnd(before, after)).toBe(reason);
  });

  it("says which tab and what it wants", () => {
    expect(notice("approval", "ada", "Write notes.txt\n\n--- a/notes.txt")).toEqual({ title: "ada", body: "Waiting for your approval: Write notes.txt" });
    expect(notice("done", "ada").body).toBe("Finished its turn.");
  });
});

describe("a burst of moments", () => {
  const m = (tab: string, reason: Moment["reason"], detail = ""): Moment => ({ tab, label: tabLabel(`Tab ${tab}`, `agent-${tab}`), reason, detail });

  it.each([
    ["Fix login", "ada", "Fix login · ada"],
    ["", "ada", "ada"],
    ["ada", "ada", "ada"],
    ["  Fix login ", "", "Fix login"],
    ["", "", "A tab"],
  ])("names the tab %j of %j as %j", (title, agent, want) => {
    expect(tabLabel(title, agent)).toBe(want);
  });

  it.each([
    [[m("a", "done")], "Tab a · agent-a", "Finished its turn."],
    [[m("a", "approval", "Write notes.txt\n--- a")], "Tab a · agent-a", "Waiting for your approval: Write notes.txt"],
    [
      [m("a", "done"), m("b", "done"), m("c", "done")],
      "3 tabs finished",
      "Tab a · agent-a finished its turn\nTab b · agent-b finished its turn\nTab c · agent-c finished its turn",
    ],
    [[m("a", "approval", "Run ls"), m("b", "approval")], "2 tabs wait for your approval", "Tab a · agent-a waits for your approval: Run ls\nTab b · agent-b waits for your approval"],
    [
      [m("a", "done"), m("b", "failed"), m("c", "approval", "Edit x")],
      "3 tabs: 1 finished, 1 ended with an error, 1 waits for your approval",
      "Tab a · agent-a finished its turn\nTab b · agent-b ended its turn with an error\nTab c · agent-c waits for your approval: Edit x",
    ],
  ] as const)("words %j", (moments, title, body) => {
    expect(burstNotice(moments)).toEqual({ title, body });
  });

  it("cuts a long burst's lines and counts the rest", () => {
    const words = burstNotice(["a", "b", "c", "d", "e", "f", "g"].map((t) => m(t, "done")));
    expect(words.title).toBe("7 tabs finished");
    expect(words.body.split("\n")).toHaveLength(6);
    expect(words.body.split("\n").at(-1)).toBe("and 2 tabs more");
  });

  it("sends one notification for what comes within the window, one line a tab", () => {
    const sent: { title: string; body: string }[] = [];
    const timers: (() => void)[] = [];
    const burst = new NoticeBurst((w) => sent.push(w), (run) => timers.push(run));
    burst.add(m("a", "done"));
    burst.add(m("b", "done"));
    // A tab's second moment replaces its first when it matters as much or more.
    burst.add(m("a", "approval", "Run tests"));
    burst.add(m("a", "done"));
    burst.add(m("c", "failed"));
    // Looked at before the burst went out: not announced.
    burst.drop("c");
    expect(timers).toHaveLength(1);
    expect(sent).toEqual([]);
    timers[0]();
    expect(sent).toEqual([
      {
        title: "2 tabs: 1 finished, 1 waits for your approval",
        body: "Tab a · agent-a waits for your approval: Run tests\nTab b · agent-b finished its turn",
      },
    ]);
    // The next moment starts a burst of its own; an emptied burst sends nothing.
    burst.add(m("d", "done"));
    burst.drop("d");
    timers[1]();
    expect(sent).toHaveLength(1);
    burst.add(m("e", "done"));
    timers[2]();
    expect(sent.at(-1)).toEqual({ title: "Tab e · agent-e", body: "Finished its turn." });
  });
});
