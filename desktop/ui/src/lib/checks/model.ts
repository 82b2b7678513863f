// Where each tab's check and cross-review stand, as the window keeps them:
// one record per tab, replaced whole by each "check" or "cross-review"
// event, and what the person may do about each state.
import type { CheckState, CheckView, CrossReview, CrossReviewState } from "../api/checks";

const kCheckStates: ReadonlySet<string> = new Set(["checking", "ask", "passed", "failed", "skipped"]);
const kCrossStates: ReadonlySet<string> = new Set(["running", "done", "failed", "skipped"]);

const isText = (v: unknown): v is string => typeof v === "string";

// Event payloads are the backend's, but read defensively: a record that is
// not one is dropped rather than shown half.
export function readCheckView(payload: unknown): CheckView | null {
  if (typeof payload !== "object" || payload === null) return null;
  const v = payload as Record<string, unknown>;
  if (!isText(v.tab) || !isText(v.state) || !kCheckStates.has(v.state)) return null;
  return {
    tab: v.tab,
    state: v.state as CheckState,
    command: isText(v.command) ? v.command : "",
    summary: isText(v.summary) ? v.summary : "",
    output: isText(v.output) ? v.output : "",
  };
}

export function readCrossReview(payload: unknown): CrossReview | null {
  if (typeof payload !== "object" || payload === null) return null;
  const v = payload as Record<string, unknown>;
  if (!isText(v.tab) || !isText(v.state) || !kCrossStates.has(v.state)) return null;
  const notes = Array.isArray(v.notes)
    ? v.notes.filter(
        (n): n is CrossReview["notes"][number] =>
          typeof n === "object" && n !== null && isText(n.path) && typeof n.line === "number" && isText(n.text),
      )
    : [];
  return {
    tab: v.tab,
    state: v.state as CrossReviewState,
    reviewer: isText(v.reviewer) ? v.reviewer : null,
    agent: isText(v.agent) ? v.agent : "",
    model: isText(v.model) ? v.model : "",
    summary: isText(v.summary) ? v.summary : "",
    notes,
    body: isText(v.body) ? v.body : "",
    status: isText(v.status) ? v.status : "",
  };
}

// The listing answers after events may already have come: those events are
// newer than what the listing read, so they win.
export function mergeByTab<T extends { tab: string }>(listed: readonly unknown[], read: (p: unknown) => T | null, newer: Record<string, T>): Record<string, T> {
  const out: Record<string, T> = {};
  for (const p of listed) {
    const r = read(p);
    if (r) out[r.tab] = r;
  }
  return { ...out, ...newer };
}

export type CheckAction = "now" | "trust" | "skip";

// A running check cannot be started again (the backend refuses), only set
// aside; one waiting for the person is trusted or skipped.
export function checkActions(view: CheckView | null): CheckAction[] {
  switch (view?.state) {
    case "checking":
      return ["skip"];
    case "ask":
      return ["trust", "skip"];
    default:
      return ["now"];
  }
}

export type CrossAction = "now" | "skip" | "reviewer";

// `open`: whether a tab of that id is open, so its reviewer can be shown.
export function crossActions(record: CrossReview | null, open: (tab: string) => boolean): CrossAction[] {
  const reviewer: CrossAction[] = record?.reviewer && open(record.reviewer) ? ["reviewer"] : [];
  if (record?.state === "running") return ["skip", ...reviewer];
  return ["now", ...reviewer];
}

export const kCheckLabels: Record<CheckState, string> = {
  checking: "Checking",
  ask: "Waiting for you",
  passed: "Passed",
  failed: "Failed",
  skipped: "Skipped",
};

export const kCrossLabels: Record<CrossReviewState, string> = {
  running: "Reviewing",
  done: "Reviewed",
  failed: "Failed",
  skipped: "Skipped",
};

// The check command a space would run: its own, else what was detected.
export function commandShown(setting: { command: string; detected: string | null }): string {
  return setting.command.trim() || setting.detected || "";
}
