import { describe, expect, it } from "vitest";
import { byAgent, byModel, byTab, costText, dayStart, readTotals, readTurns, sumBy, tabTitle, total } from "./model";

const turn = (over: Record<string, unknown>) => ({
  session_id: 1,
  agent: "claude",
  provider: "anthropic",
  model: "sonnet",
  started_ms: 1000,
  ms: 10,
  input: 100,
  output: 10,
  cache_read: 0,
  cache_write: 0,
  cost: 0.5,
  saved: null,
  tools: 0,
  ok: true,
  tab: "ada",
  project: null,
  branch: null,
  title: null,
  ...over,
});

describe("the day's usage summed", () => {
  const turns = readTurns([
    turn({}),
    turn({ cost: 0.25, input: 50, cache_read: 30, cache_write: 5 }),
    turn({ agent: "codex", provider: "openai", model: "gpt", cost: null, tab: null }),
    turn({ agent: "codex", provider: "openai", model: "gpt", cost: 2, tab: "bob" }),
  ]);

  it("groups cost and tokens by agent, the dearest first, unpriced turns counted apart", () => {
    expect(sumBy(turns, byAgent)).toEqual([
      { key: "codex", turns: 2, input: 200, output: 20, cache: 0, cost: 2, unpriced: 1 },
      { key: "claude", turns: 2, input: 150, output: 20, cache: 35, cost: 0.75, unpriced: 0 },
    ]);
  });

  it.each([
    ["tab", byTab, ["bob", "ada", "a closed tab"]],
    ["model", byModel, ["openai · gpt", "anthropic · sonnet"]],
  ] as const)("groups by %s", (_, key, keys) => {
    expect(sumBy(turns, key).map((s) => s.key)).toEqual(keys);
  });

  it.each([
    ["the open tab showing its conversation", turn({ session_id: 7, tab: "agent-1" }), "Fix login"],
    ["the open tab of its name", turn({ session_id: null, tab: "agent-2" }), "Docs"],
    ["a closed tab's stored title", turn({ session_id: 9, tab: "agent-5", title: "Old work" }), "Old work"],
    ["a closed tab without a title", turn({ session_id: 9, tab: "agent-5" }), "agent-5"],
    ["a closed tab whose name an open tab has now", turn({ session_id: 9, tab: "agent-2", title: "Old work" }), "Old work"],
  ])("names a tab's row by %s", (_, t, title) => {
    const tabs = [
      { title: "Fix login", agent_name: "agent-3", saved_id: 7 },
      { title: "Docs", agent_name: "agent-2", saved_id: null },
    ];
    const [read] = readTurns([t]);
    expect(tabTitle(read, tabs, byTab(read))).toBe(title);
  });

  it("a group whose turns have no price has no cost, and the total keeps the priced part", () => {
    const sums = sumBy(readTurns([turn({ cost: null }), turn({ agent: "codex", cost: 1 })]), byAgent);
    expect(sums.map((s) => [s.key, s.cost])).toEqual([
      ["codex", 1],
      ["claude", null],
    ]);
    expect(total(sums)).toMatchObject({ turns: 2, cost: 1, unpriced: 1, input: 200 });
    expect(total([]).cost).toBeNull();
  });

  it("reads a conversation's totals, or none", () => {
    expect(readTotals({ input: 320, output: 40 })).toEqual({ input: 320, output: 40 });
    expect(readTotals({ input: "1" })).toBeNull();
    expect(readTotals(null)).toBeNull();
  });

  it("reads only what is a turn, hostile numbers as none", () => {
    const read = readTurns([null, 3, turn({ input: -5, output: "9", cost: Infinity, ok: false })]);
    expect(read).toHaveLength(1);
    expect(read[0]).toMatchObject({ input: 0, output: 0, cost: null, ok: false });
    expect(readTurns({ not: "a list" })).toEqual([]);
  });
});

describe("the day and the money as shown", () => {
  it("starts the day at local midnight", () => {
    const noon = new Date(2026, 11, 27, 12, 30).getTime();
    expect(dayStart(noon)).toBe(new Date(2026, 11, 27).getTime());
    expect(dayStart(dayStart(noon))).toBe(dayStart(noon));
  });

  it.each([
    [null, "—"],
    [0, "$0.00"],
    [0.004, "<$0.01"],
    [1.234, "$1.23"],
  ])("%s reads %s", (cost, shown) => expect(costText(cost)).toBe(shown));
});
