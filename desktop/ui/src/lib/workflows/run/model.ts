// What the run view shows and allows: a run read from an answer or a
// "workflow-run" event, the actions each step's state allows, where a run
// may be resumed from, and the trust review card's pairs.
import type { Workflow } from "../../api/workflowDefs";
import type { Run, RunAction, RunStatus, StartAnswer, StepRun, StepStatus } from "../../api/workflowRuns";

const kStepStatuses: readonly StepStatus[] = ["pending", "running", "checking", "failed", "waiting", "done", "skipped"];
const kRunStatuses: readonly RunStatus[] = ["running", "waiting", "failed", "done", "stopped", "interrupted"];

export const kStepLabels: Record<StepStatus, string> = {
  pending: "Pending",
  running: "Running",
  checking: "Checking",
  failed: "Failed",
  waiting: "Waiting for you",
  done: "Done",
  skipped: "Skipped",
};
export const kRunLabels: Record<RunStatus, string> = {
  running: "Running",
  waiting: "Waiting",
  failed: "Failed",
  done: "Done",
  stopped: "Stopped",
  interrupted: "Interrupted",
};
export const kActionLabels: Record<RunAction, string> = {
  approve: "Approve",
  fix: "Fix",
  retry: "Retry",
  skip: "Skip",
  stop: "Stop",
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A run as the backend writes it, or null for anything else.
export function readRun(value: unknown): Run | null {
  if (!isObject(value) || typeof value.id !== "string" || !isObject(value.workflow)) return null;
  if (!kRunStatuses.includes(value.status as RunStatus) || !Array.isArray(value.steps)) return null;
  if (!Array.isArray(value.workflow.steps) || typeof value.current !== "number") return null;
  if (!value.steps.every((s) => isObject(s) && kStepStatuses.includes(s.status as StepStatus))) return null;
  return value as unknown as Run;
}

// Newest first: a run replaces its older copy in place.
export function mergeRun(runs: Run[], run: Run): Run[] {
  const at = runs.findIndex((r) => r.id === run.id);
  if (at >= 0) return runs.map((r, i) => (i === at ? run : r));
  return [run, ...runs].sort((a, b) => b.started - a.started);
}

// A burst of events applied at once: only each run's newest copy counts.
export function mergeBurst(runs: Run[], burst: Run[]): Run[] {
  const newest = new Map<string, Run>();
  for (const r of burst) newest.set(r.id, r);
  let list = runs;
  for (const r of newest.values()) list = mergeRun(list, r);
  return list;
}

export const inTab = (run: Run, tab: string) => run.session === tab || run.tab === tab;

// The run the tab's view shows: its unfinished one, else its newest.
export function runOfTab(runs: Run[], tab: string): Run | null {
  const mine = runs.filter((r) => inTab(r, tab));
  return mine.find((r) => r.ended === null) ?? mine[0] ?? null;
}

// What the person may do to step `index` of `run`, in button order; only
// the current step of a run that is still going has any.
export function stepActions(run: Run, index: number): RunAction[] {
  if (run.ended !== null || index !== run.current) return [];
  switch (run.steps[index]?.status) {
    case "waiting":
      return ["approve", "skip"];
    case "failed":
      return ["fix", "retry", "skip"];
    case "running":
      return ["skip"];
    default:
      return [];
  }
}

export const canStop = (run: Run) => run.ended === null;

// The steps a run that ended short may be resumed from (from 0): up to the
// one it stopped at.
export function resumeSteps(run: Run): number[] {
  if (run.status === "running" || run.status === "waiting" || run.status === "done") return [];
  const total = Math.min(run.workflow.steps.length, run.steps.length);
  if (total === 0) return [];
  const last = Math.min(run.current, total - 1);
  return Array.from({ length: last + 1 }, (_, i) => i);
}

export type TrustCard = { session: string; id: string; commands: [string, string][]; hash: string };

const readPairs = (v: unknown): [string, string][] | null =>
  Array.isArray(v) && v.every((p) => Array.isArray(p) && p.length === 2 && typeof p[0] === "string" && typeof p[1] === "string")
    ? (v as [string, string][])
    : null;

// The card of a "workflow-trust" event, or null.
export function readTrust(value: unknown): TrustCard | null {
  if (!isObject(value) || typeof value.session !== "string" || typeof value.id !== "string") return null;
  const commands = readPairs(value.commands);
  if (!commands || typeof value.hash !== "string") return null;
  return { session: value.session, id: value.id, commands, hash: value.hash };
}

export type Started =
  | { kind: "started"; run: Run }
  | { kind: "untrusted"; card: TrustCard }
  | { kind: "said"; message: string };

// What a start's answer means for the tab it was asked in.
export function readStart(answer: StartAnswer | unknown, tab: string, id: string): Started {
  const run = readRun(answer);
  if (run) return { kind: "started", run };
  if (isObject(answer) && answer.kind === "untrusted") {
    const commands = readPairs(answer.commands);
    if (commands && typeof answer.hash === "string") return { kind: "untrusted", card: { session: tab, id, commands, hash: answer.hash } };
  }
  if (isObject(answer) && typeof answer.message === "string") return { kind: "said", message: answer.message };
  return { kind: "said", message: "The workflow did not start." };
}

// A pair's command as the card shows it: an approver stands apart from a
// command line.
export const isApprover = (command: string) => command.startsWith("approver: ");

// How long a step has taken, in seconds: to its end, or to `now` while it
// still runs; null before it starts. Times are seconds since the epoch.
export function stepSecs(step: StepRun, now: number): number | null {
  if (step.started === null) return null;
  const end = step.ended ?? (step.status === "running" || step.status === "checking" ? now : null);
  return end === null ? null : Math.max(0, end - step.started);
}

export function secsText(secs: number): string {
  const s = Math.floor(secs);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}

// The workflows a run can start from: those that could be read.
export const startable = (defs: readonly Workflow[]) => defs.filter((d) => d.issue === null && d.steps.length > 0);
