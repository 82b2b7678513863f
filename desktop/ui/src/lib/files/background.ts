// The app's own background jobs (worktrees made, checks run, databases
// copied…) as their "background" events tell them: each job's start, then
// its end. Running jobs stay listed; of the ended ones only the newest few.
export type JobState = "running" | "done" | "failed" | "stopped";
export type AppJob = {
  id: number;
  label: string;
  state: JobState;
  ms: number | null;
  error: string | null;
  stoppable: boolean;
};

export const kEndedKept = 20;

export function readBackgroundEvent(payload: unknown): AppJob | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "number" || !Number.isInteger(p.id) || typeof p.label !== "string") return null;
  if (p.state !== "running" && p.state !== "done" && p.state !== "failed" && p.state !== "stopped") return null;
  return {
    id: p.id,
    label: p.label,
    state: p.state,
    ms: typeof p.ms === "number" && Number.isFinite(p.ms) && p.ms >= 0 ? p.ms : null,
    error: typeof p.error === "string" ? p.error : null,
    stoppable: p.stoppable === true,
  };
}

// The list after one event, newest job first. An end that arrives for a job
// never seen starting is listed as ended; a late "running" never revives one.
export function applyJob(jobs: readonly AppJob[], job: AppJob): AppJob[] {
  const before = jobs.find((j) => j.id === job.id);
  if (before && before.state !== "running" && job.state === "running") return [...jobs];
  const rest = jobs.filter((j) => j.id !== job.id);
  const next = [job, ...rest].sort((a, b) => b.id - a.id);
  let ended = 0;
  return next.filter((j) => j.state === "running" || ++ended <= kEndedKept);
}

export function tookText(ms: number | null): string {
  if (ms === null) return "";
  if (ms < 1000) return `${ms} ms`;
  const s = Math.round(ms / 1000);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}
