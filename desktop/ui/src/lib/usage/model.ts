// The usage view's figures: the turns of sessions.db read defensively,
// summed by agent, tab or model, with the cost of the turns that have one.
// A turn without a price counts its tokens but not a guessed cost.
import type { TurnStat, UsageTotals } from "../api/usage";

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function readTurns(value: unknown): TurnStat[] {
  if (!Array.isArray(value)) return [];
  const out: TurnStat[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const v = item as Record<string, unknown>;
    const cost = typeof v.cost === "number" && Number.isFinite(v.cost) ? v.cost : null;
    out.push({
      session_id: typeof v.session_id === "number" ? v.session_id : null,
      agent: text(v.agent) ?? "",
      provider: text(v.provider) ?? "",
      model: text(v.model) ?? "",
      started_ms: count(v.started_ms),
      ms: count(v.ms),
      input: count(v.input),
      output: count(v.output),
      cache_read: count(v.cache_read),
      cache_write: count(v.cache_write),
      cost,
      saved: null,
      tools: count(v.tools),
      ok: v.ok !== false,
      tab: text(v.tab),
      project: text(v.project),
      branch: text(v.branch),
      title: text(v.title),
    });
  }
  return out;
}

export type UsageSum = {
  key: string;
  turns: number;
  input: number;
  output: number;
  cache: number;
  // Null when no turn of the group has a price.
  cost: number | null;
  unpriced: number;
};

// Cache reads and writes are the input's part the model kept; they are
// shown beside it, not inside it.
export function sumBy(turns: readonly TurnStat[], keyOf: (t: TurnStat) => string): UsageSum[] {
  const sums = new Map<string, UsageSum>();
  for (const t of turns) {
    const key = keyOf(t);
    let s = sums.get(key);
    if (!s) sums.set(key, (s = { key, turns: 0, input: 0, output: 0, cache: 0, cost: null, unpriced: 0 }));
    s.turns += 1;
    s.input += t.input;
    s.output += t.output;
    s.cache += t.cache_read + t.cache_write;
    if (t.cost === null) s.unpriced += 1;
    else s.cost = (s.cost ?? 0) + t.cost;
  }
  const tokens = (s: UsageSum) => s.input + s.output + s.cache;
  return [...sums.values()].sort((a, b) => (b.cost ?? -1) - (a.cost ?? -1) || tokens(b) - tokens(a) || a.key.localeCompare(b.key));
}

export const byAgent = (t: TurnStat) => t.agent || "unknown agent";
export const byTab = (t: TurnStat) => t.tab ?? "a closed tab";
// A tab's row is named as the rail names the tab: by the title of the open
// tab showing the turn's conversation (of its name, for a turn stored
// without one); a closed tab by the title its conversation was stored
// under, even when a tab open now has its old name.
type ShownTab = { title: string; agent_name: string; saved_id: number | null };
export function tabTitle(t: TurnStat | undefined, tabs: readonly ShownTab[], key: string): string {
  if (!t) return key;
  const open =
    t.session_id !== null ? tabs.find((tab) => tab.saved_id === t.session_id) : tabs.find((tab) => tab.agent_name === t.tab);
  return open?.title || t.title || key;
}
export const byModel = (t: TurnStat) => (t.provider ? `${t.provider} · ${t.model || "default model"}` : t.model || "default model");

// The start of the local day that holds `nowMs`.
export function dayStart(nowMs: number): number {
  const d = new Date(nowMs);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function costText(cost: number | null): string {
  if (cost === null) return "—";
  return cost > 0 && cost < 0.01 ? "<$0.01" : `$${cost.toFixed(2)}`;
}

// The whole day's line: every group summed.
export function total(sums: readonly UsageSum[]): UsageSum {
  const all: UsageSum = { key: "", turns: 0, input: 0, output: 0, cache: 0, cost: null, unpriced: 0 };
  for (const s of sums) {
    all.turns += s.turns;
    all.input += s.input;
    all.output += s.output;
    all.cache += s.cache;
    all.unpriced += s.unpriced;
    if (s.cost !== null) all.cost = (all.cost ?? 0) + s.cost;
  }
  return all;
}

// `session_usage`'s answer, or null when it is not one.
export function readTotals(value: unknown): UsageTotals | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  return typeof v.input === "number" && typeof v.output === "number" ? { input: count(v.input), output: count(v.output) } : null;
}
