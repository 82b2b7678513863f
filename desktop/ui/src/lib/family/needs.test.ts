import { describe, expect, it } from "vitest";
import type { Item } from "../conversation";
import { cardAnswer, flagList, flagsOf, needsYou, openAsks } from "./needs";

const ok = { content: "Asked.", isError: false, data: null, shots: [] };
const refused = { content: "Nothing to ask", isError: true, data: null, shots: [] };

function ask(input: unknown, result: typeof ok | null = ok, name = "ask"): Item {
  return { kind: "tool", id: "c", name, input, result };
}
const said = (text: string): Item => ({ kind: "user", text, origin: null });
// A call the backend announced, whatever the agent titled it.
const announced = (kind: "ask" | "flag", input: unknown): Item => ({ kind, id: `${kind}_1`, input });
const flag = (input: unknown, result: typeof ok | null = ok, name = "flag"): Item => ({
  kind: "tool",
  id: "f",
  name,
  input,
  result,
});

describe("questions read from a tab's conversation", () => {
  const ship = ask({ question: "Ship  it\nnow?", choices: ["Yes, ship it", "Not yet"] });
  it.each([
    ["a question with its result is open, collapsed to one line", [ship], [["Ship it now?", ["Yes, ship it", "Not yet"]]]],
    ["a bridge-prefixed name counts", [ask({ question: "Q?" }, ok, "mcp__trelvin__ask")], [["Q?", []]]],
    ["a name that only ends in ask does not", [ask({ question: "Q?" }, ok, "mcp_trelvinask")], []],
    ["a refused call never shows", [ask({ question: "Q?" }, refused)], []],
    ["a call without its result yet does not show", [ask({ question: "Q?" }, null)], []],
    ["a blank question does not show", [ask({ question: "  " })], []],
    ["choices that are not a list give none, blank ones drop", [ask({ question: "A?", choices: "x" }), ask({ question: "B?", choices: [" ", "  b  c "] })], [["A?", []], ["B?", ["b c"]]]],
    ["a reply that names a choice closes it", [ship, said("yes, ship it now")], []],
    ["the choice may begin the reply only at a word boundary", [ask({ question: "Go?", choices: ["No"] }), said("nothing works")], [["Go?", ["No"]]]],
    ["a reply that a choice begins closes it", [ship, said("Not")], []],
    ["any reply closes a question without choices", [ask({ question: "Why?" }), said("because")], []],
    ["a reply beginning with [ closes nothing", [ask({ question: "Why?" }), said("[Report from agent-2]")], [["Why?", []]]],
    ["two open questions: a plain reply closes neither", [ask({ question: "A?" }), ask({ question: "B?" }), said("sure")], [["A?", []], ["B?", []]]],
    ["two open questions: a quoting reply closes that one", [ask({ question: "A?" }), ask({ question: "B?" }), said(cardAnswer("B?", " yes "))], [["A?", []]]],
    ["replaces_earlier closes the earlier ones", [ask({ question: "A?" }), ask({ question: "B?", replaces_earlier: true })], [["B?", []]]],
    ["an announced question shows whatever the agent's title", [ask(null, null, "Tool: trelvin/ask"), announced("ask", { question: "Ship?", choices: ["Yes"] })], [["Ship?", ["Yes"]]]],
    ["an announced question is closed by an answer like any other", [announced("ask", { question: "Ship?", choices: ["Yes"] }), said(cardAnswer("Ship?", "Yes"))], []],
    ["a titled call the backend also announced shows once", [ask({ question: "Ship  it?" }), announced("ask", { question: "Ship it?" })], [["Ship it?", []]]],
    ["an announced replaces_earlier closes titled ones", [ask({ question: "A?" }), announced("ask", { question: "B?", replaces_earlier: true })], [["B?", []]]],
  ])("%s", (_name, items, open) => {
    expect(openAsks("t", items as Item[]).map((q) => [q.line, q.choices])).toEqual(open);
  });

  it("a card's answer quotes the question and carries the trimmed answer", () => {
    expect(cardAnswer("Ship it now?", "  Not yet \n")).toBe("> Ship it now?\n\nNot yet");
  });

  it("keys are the tab and the call's place", () => {
    expect(openAsks("t", [said("hi"), ship]).map((q) => q.key)).toEqual(["t:1"]);
  });
});

describe("the Needs you list of a family", () => {
  const tabs = [
    { id: "lead", parent: null },
    { id: "kid", parent: "lead" },
    { id: "orphan", parent: "closed" },
  ];
  const items: Record<string, Item[]> = {
    lead: [ask({ question: "Lead?" })],
    kid: [ask({ question: "Kid?" })],
    orphan: [ask({ question: "Orphan?" })],
  };
  const itemsOf = (t: string) => items[t] ?? [];
  it.each([
    ["the lead shows its own, not its open child's", "lead", [], ["Lead?"]],
    ["a child's questions go to its opener first", "kid", [], []],
    ["a tab whose opener closed shows its own", "orphan", [], ["Orphan?"]],
    ["a dismissed question stays away", "lead", ["lead:0"], []],
  ])("%s", (_name, tab, dismissed, lines) => {
    expect(needsYou(tabs, tab, itemsOf, new Set(dismissed)).map((q) => q.line)).toEqual(lines);
  });
});

describe("flags read from a tab's conversation", () => {
  it.each([
    ["a flag with its result", [flag({ kind: "risk", text: "  Could hurt later. " })], [["risk", "Could hurt later."]]],
    ["a bridge-prefixed name", [flag({ kind: "skipped", text: "x" }, ok, "mcp__trelvin__flag")], [["skipped", "x"]]],
    ["a refused call leaves no flag", [flag({ kind: "Risk", text: "x" }, refused)], []],
    ["an empty kind or text leaves none", [flag({ kind: "", text: "x" }), flag({ kind: "risk", text: " " }), flag(null)], []],
    ["an announced flag shows whatever the agent's title", [flag(null, ok, "Tool: trelvin/flag"), announced("flag", { kind: "risk", text: "R" })], [["risk", "R"]]],
    ["a titled flag the backend also announced shows once", [flag({ kind: "risk", text: " R " }), announced("flag", { kind: "risk", text: "R" })], [["risk", "R"]]],
  ])("%s", (_name, items, flags) => {
    expect(flagsOf("t", items as Item[]).map((f) => [f.kind, f.line])).toEqual(flags);
  });

  it("a tab lists its own flags and those of every tab under it, in order", () => {
    const tabs = [
      { id: "a", parent: null },
      { id: "c", parent: "b" },
      { id: "b", parent: "a" },
      { id: "x", parent: null },
    ];
    const items: Record<string, Item[]> = {
      a: [flag({ kind: "unsure", text: "A" })],
      b: [flag({ kind: "partial", text: "B" })],
      c: [flag({ kind: "risk", text: "C" })],
      x: [flag({ kind: "risk", text: "X" })],
    };
    const list = flagList(tabs, "a", (t) => items[t] ?? []);
    expect(list.map((f) => f.line)).toEqual(["A", "B", "C"]);
    expect(list.map((f) => f.key)).toEqual(["a:0", "b:0", "c:0"]);
    expect(flagList(tabs, "b", (t) => items[t] ?? []).map((f) => f.line)).toEqual(["B", "C"]);
  });
});
