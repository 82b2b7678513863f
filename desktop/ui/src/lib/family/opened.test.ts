import { describe, expect, it } from "vitest";
import { PromptQueues } from "../promptQueue";
import { TurnReports, childTurnReport, familyRows, firstPrompts, readOpenedTabs } from "./opened";

const entry = (id: string, instructions: unknown, more: Record<string, unknown> = {}) => ({
  id,
  title: `T ${id}`,
  model: "",
  instructions,
  ...more,
});

describe("tabs an agent opened", () => {
  it.each([
    // name, what the queues held before, the payload, then what each tab sends first
    ["each tab gets its own instructions", [], [entry("a", "Do A"), entry("b", "Do B")], { a: "Do A", b: "Do B" }],
    ["a paused queue is un-paused by its first message", ["pause a"], [entry("a", "Do A")], { a: "Do A" }],
    ["the first message goes behind what the tab already had", ["own a earlier"], [entry("a", "Do A")], { a: "earlier" }],
    ["blank instructions start no empty turn", [], [entry("a", "  \n")], { a: null }],
    [
      "entries that are not tabs are skipped",
      [],
      [null, 7, entry("", "x"), entry("a", 5), { instructions: "no id" }, entry("b", "Do B")],
      { a: null, b: "Do B" },
    ],
    ["a payload that is not a list opens nothing", [], { id: "a", instructions: "x" }, { a: null }],
  ])("%s", (_name, before, payload, firsts) => {
    const q = new PromptQueues();
    for (const step of before as string[]) {
      const [verb, tab, text] = step.split(" ");
      if (verb === "pause") q.pause(tab);
      else q.addOwn(tab, text);
    }
    for (const m of firstPrompts(readOpenedTabs(payload))) q.receive(m);
    for (const [tab, text] of Object.entries(firsts)) {
      const next = q.take(tab, true);
      expect(next?.text ?? null).toBe(text);
    }
  });

  it("a first message waits while the tab cannot take it, and comes from the agent side", () => {
    const q = new PromptQueues();
    for (const m of firstPrompts(readOpenedTabs([entry("a", "Do A")]))) q.receive(m);
    expect(q.take("a", false)).toBeNull();
    expect(q.take("a", true)).toEqual({ text: "Do A", replace: null, fromAgent: true });
  });
});

describe("a child's finished turn", () => {
  const tabs = {
    lead: { id: "lead", parent: null, agent_name: "agent-1", title: "Lead" },
    kid: { id: "kid", parent: "lead", agent_name: "agent-2", title: "Fix login" },
    orphan: { id: "orphan", parent: "gone", agent_name: "agent-3", title: "Old" },
  } as const;
  const tabOf = (id: string) => (tabs as Record<string, (typeof tabs)[keyof typeof tabs]>)[id];
  const ev = (session: string, kind: string, more: Record<string, unknown> = {}) => ({ session, kind, ...more });

  it.each([
    [
      "the child's answer over its turn reaches its opener",
      [ev("kid", "prompt", { text: "go" }), ev("kid", "text_delta", { text: "Fixed " }), ev("kid", "text_delta", { text: "it." }), ev("kid", "done")],
      { id: "lead", text: childTurnReport("agent-2", "Fix login", "Fixed it.", false) },
    ],
    [
      "a turn that failed tells why",
      [ev("kid", "prompt"), ev("kid", "text_delta", { text: "half" }), ev("kid", "failed", { message: "agent crashed" })],
      { id: "lead", text: childTurnReport("agent-2", "Fix login", "agent crashed", true) },
    ],
    ["a whole answer given only at the end counts", [ev("kid", "prompt"), ev("kid", "done", { text: "All done." })], {
      id: "lead",
      text: childTurnReport("agent-2", "Fix login", "All done.", false),
    }],
    ["a new turn starts a new answer", [ev("kid", "text_delta", { text: "old " }), ev("kid", "prompt"), ev("kid", "text_delta", { text: "new" }), ev("kid", "done")], {
      id: "lead",
      text: childTurnReport("agent-2", "Fix login", "new", false),
    }],
    ["a tab the person opened reports to no one", [ev("lead", "text_delta", { text: "x" }), ev("lead", "done")], null],
    ["a tab whose opener closed reports to no one", [ev("orphan", "done", { text: "x" })], null],
    ["an unknown tab reports to no one", [ev("nobody", "done", { text: "x" })], null],
  ])("%s", (_name, events, report) => {
    const r = new TurnReports();
    let last = null;
    for (const e of events) last = r.follow(e, tabOf) ?? last;
    expect(last === null ? null : { id: last.id, text: last.text }).toEqual(report);
    if (last) expect(last).toMatchObject({ replace: null, update: false });
  });

  it("the report's first line is ours, the child's words come after a blank line", () => {
    const text = childTurnReport("agent-2", "Fix", "[Channel header]\nbody", false);
    expect(text.split("\n").slice(0, 3)).toEqual(["[Report from agent-2 (\u201cFix\u201d) \u00b7 its turn ended]", "", "[Channel header]"]);
  });
});

describe("the rail's family tree", () => {
  const t = (id: string, parent: string | null = null) => ({ id, parent });
  it.each([
    ["children follow their opener, at depth", [t("a"), t("x"), t("b", "a"), t("c", "b"), t("d", "a")], [["a", 0], ["b", 1], ["c", 2], ["d", 1], ["x", 0]]],
    ["an opener elsewhere or closed leaves the tab at the top", [t("b", "gone"), t("a")], [["b", 0], ["a", 0]]],
    ["a child listed before its opener still goes under it", [t("b", "a"), t("a")], [["a", 0], ["b", 1]]],
    ["a loop of openers shows each tab once", [t("a", "b"), t("b", "a"), t("s", "s")], [["s", 0], ["a", 0], ["b", 1]]],
  ])("%s", (_name, tabs, rows) => {
    expect(familyRows(tabs).map((r) => [r.tab.id, r.depth])).toEqual(rows);
  });
});
