// The sub-agent list as the window shows it: the backend's records read
// defensively, a tab's own, and the transcript's lines.
import type { Subagent, SubagentState, TranscriptLine } from "../api/subagents";

const kStates: ReadonlySet<string> = new Set(["running", "done", "failed", "stopped"]);
const kRoles: ReadonlySet<string> = new Set(["user", "assistant", "tool"]);

const isText = (v: unknown): v is string => typeof v === "string";
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

export function readSubagent(p: unknown): Subagent | null {
  if (typeof p !== "object" || p === null) return null;
  const v = p as Record<string, unknown>;
  if (!isText(v.id) || !isText(v.session) || !isText(v.state) || !kStates.has(v.state)) return null;
  return {
    id: v.id,
    session: v.session,
    title: isText(v.title) ? v.title : "",
    task: isText(v.task) ? v.task : "",
    model: isText(v.model) ? v.model : "",
    state: v.state as SubagentState,
    steps: count(v.steps),
    activity: isText(v.activity) ? v.activity : "",
    tokens_in: count(v.tokens_in),
    tokens_out: count(v.tokens_out),
    started_ms: count(v.started_ms),
    finished_ms: typeof v.finished_ms === "number" ? count(v.finished_ms) : null,
    output: isText(v.output) ? v.output : "",
    background: v.background === true,
  };
}

// The tab's runs, in the order they started.
export function subagentsOf(list: unknown, tab: string): Subagent[] {
  if (!Array.isArray(list)) return [];
  const out: Subagent[] = [];
  for (const p of list) {
    const s = readSubagent(p);
    if (s && s.session === tab) out.push(s);
  }
  return out;
}

export function readTranscript(list: unknown): TranscriptLine[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (l): l is TranscriptLine =>
      typeof l === "object" && l !== null && isText(l.role) && kRoles.has(l.role) && isText(l.text),
  );
}

export const kStateLabels: Record<SubagentState, string> = {
  running: "Running",
  done: "Done",
  failed: "Failed",
  stopped: "Stopped",
};

// What a row says beside the state: what it does now, its steps and tokens.
export function subagentLine(s: Subagent): string {
  const parts = [s.activity, s.steps === 1 ? "1 step" : `${s.steps} steps`];
  if (s.tokens_in || s.tokens_out) parts.push(`${s.tokens_in} in · ${s.tokens_out} out tokens`);
  if (s.background) parts.push("in the background");
  return parts.filter((p) => p !== "").join(" · ");
}

export const hasEnded = (list: readonly Subagent[]) => list.some((s) => s.state !== "running");
