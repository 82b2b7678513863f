// The schedules view's logic: jobs read from the backend's answers and
// events, the editor's draft and its five recurrence forms, the refusal of
// an allow entry placed at its row, and a job's runs with their tabs.
import type { Job, JobRun, JobRunStatus, Schedule, ScheduleKind } from "../api/schedules";

export const kKinds: ScheduleKind[] = ["hourly", "every", "daily", "weekdays", "once"];
const kStatuses: JobRunStatus[] = ["running", "waiting", "diff", "quiet", "skipped", "failed"];

// What the recurrence fields of the editor hold: text as typed.
export type RecurrenceForm = { kind: ScheduleKind; hours: string; time: string; date: string };

export function formOf(schedule: Schedule): RecurrenceForm {
  const form: RecurrenceForm = { kind: schedule.kind, hours: "2", time: "09:00", date: "" };
  if (schedule.kind === "every") form.hours = String(schedule.hours ?? 2);
  else if (schedule.kind === "daily" || schedule.kind === "weekdays") form.time = schedule.at ?? "";
  else if (schedule.kind === "once") {
    const at = schedule.at ?? "";
    const t = at.indexOf("T");
    form.date = t < 0 ? at : at.slice(0, t);
    form.time = t < 0 ? "" : at.slice(t + 1);
  }
  return form;
}

// The job's schedule from the form, or the sentence saying what is wrong
// with the hours; times are left to the backend's own check.
export function scheduleOf(form: RecurrenceForm): Schedule | string {
  switch (form.kind) {
    case "hourly":
      return { kind: "hourly" };
    case "every": {
      // A number field's binding gives a number, not the text.
      const text = String(form.hours).trim();
      if (!/^\d{1,9}$/.test(text)) return "Every 2 to 12 hours.";
      return { kind: "every", hours: Number(text) };
    }
    case "daily":
    case "weekdays":
      return { kind: form.kind, at: form.time };
    case "once":
      return { kind: "once", at: `${form.date.trim()}T${form.time.trim()}` };
  }
}

export function scheduleLine(schedule: Schedule): string {
  switch (schedule.kind) {
    case "hourly":
      return "Every hour";
    case "every":
      return `Every ${schedule.hours ?? "?"} hours`;
    case "daily":
      return `Daily at ${(schedule.at ?? "").trim()}`;
    case "weekdays":
      return `Weekdays at ${(schedule.at ?? "").trim()}`;
    case "once":
      return `Once, ${(schedule.at ?? "").trim().replace("T", " ")}`;
  }
}

const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const bool = (v: unknown): boolean => v === true;
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const obj = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function readSchedule(v: unknown): Schedule | null {
  const o = obj(v);
  if (!o || !kKinds.includes(o.kind as ScheduleKind)) return null;
  const kind = o.kind as ScheduleKind;
  if (kind === "hourly") return { kind };
  if (kind === "every") return { kind, hours: num(o.hours) };
  return { kind, at: str(o.at) };
}

function readRun(v: unknown): JobRun | null {
  const o = obj(v);
  if (!o || typeof o.id !== "string" || !kStatuses.includes(o.status as JobRunStatus)) return null;
  return {
    id: o.id,
    at: num(o.at),
    status: o.status as JobRunStatus,
    detail: str(o.detail),
    tab: typeof o.tab === "string" ? o.tab : null,
    catchup: bool(o.catchup),
    archived: bool(o.archived),
    interactive: bool(o.interactive),
    refused: num(o.refused),
    saved: typeof o.saved === "number" && Number.isSafeInteger(o.saved) ? o.saved : null,
  };
}

// One job in its window form; anything not shaped like one is null.
export function readJob(v: unknown): Job | null {
  const o = obj(v);
  const schedule = o && readSchedule(o.schedule);
  if (!o || !schedule || typeof o.name !== "string") return null;
  const wf = obj(o.workflow);
  return {
    id: str(o.id),
    name: o.name,
    space: str(o.space),
    folder: str(o.folder),
    agent: str(o.agent),
    model: str(o.model),
    prompt: str(o.prompt),
    workflow: wf ? { id: str(wf.id), name: str(wf.name), note: str(wf.note) } : null,
    schedule,
    on: bool(o.on),
    skip_if_unchanged: bool(o.skip_if_unchanged),
    allow: Array.isArray(o.allow) ? o.allow.filter((a): a is string => typeof a === "string") : [],
    deleted: bool(o.deleted),
    created_by: typeof o.created_by === "string" ? o.created_by : null,
    created_by_session: typeof o.created_by_session === "string" ? o.created_by_session : null,
    last_slot: num(o.last_slot),
    last_head: typeof o.last_head === "string" ? o.last_head : null,
    runs: Array.isArray(o.runs) ? o.runs.map(readRun).filter((r): r is JobRun => r !== null) : [],
  };
}

// The "schedules" event carries the list as JSON text or as a value.
export function readJobs(payload: unknown): Job[] {
  let value = payload;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(value)) return [];
  return value.map(readJob).filter((j): j is Job => j !== null && !j.deleted);
}

export function runTime(at: number): string {
  const d = new Date(at * 1000);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function lastRunLine(job: Job): string {
  // One pass for the newest: every row of the list asks as it scrolls in.
  let run: JobRun | null = null;
  for (const r of job.runs) if (!run || r.at > run.at) run = r;
  if (!run) return "Not run yet";
  // The detail names the outcome itself ("failed: …", "quiet: …").
  return run.detail || run.status;
}

// Newest first, whatever order they came in.
export function runsOf(job: Job): JobRun[] {
  return [...job.runs].sort((a, b) => b.at - a.at || b.id.localeCompare(a.id, "en", { numeric: true }));
}

// The open tab a run opened: its agent name names it while it is not archived.
export function runTabId(run: JobRun, tabs: { id: string; agent_name: string }[]): string | null {
  if (!run.tab || run.archived) return null;
  return tabs.find((t) => t.agent_name === run.tab)?.id ?? null;
}

export type Draft = {
  base: Job | null;
  name: string;
  space: string;
  folder: string;
  agent: string;
  model: string;
  runs: "prompt" | "workflow";
  prompt: string;
  workflow: string;
  workflowName: string;
  note: string;
  form: RecurrenceForm;
  on: boolean;
  skip: boolean;
  allow: string[];
};

// A job to edit; `base` keeps what the editor does not show. A proposed
// job has no id, so saving it makes a new one.
export function draftOf(job: Job): Draft {
  return {
    base: job,
    name: job.name,
    space: job.space,
    folder: job.folder,
    agent: job.agent,
    model: job.model,
    runs: job.workflow ? "workflow" : "prompt",
    prompt: job.prompt,
    workflow: job.workflow?.id ?? "",
    workflowName: job.workflow?.name ?? "",
    note: job.workflow?.note ?? "",
    form: formOf(job.schedule),
    on: job.on,
    skip: job.skip_if_unchanged,
    allow: [...job.allow],
  };
}

export function newDraft(where: { space: string; folder: string; agent: string }): Draft {
  return {
    base: null,
    name: "",
    space: where.space,
    folder: where.folder,
    agent: where.agent,
    model: "",
    runs: "prompt",
    prompt: "",
    workflow: "",
    workflowName: "",
    note: "",
    form: { kind: "daily", hours: "2", time: "09:00", date: "" },
    on: true,
    skip: false,
    allow: [],
  };
}

// The job value save_schedule is sent, or the form's own refusal.
export function jobOf(draft: Draft): Job | string {
  const schedule = scheduleOf(draft.form);
  if (typeof schedule === "string") return schedule;
  const base = draft.base;
  const job: Job = {
    id: base?.id ?? "",
    name: draft.name,
    space: draft.space,
    folder: draft.folder,
    agent: draft.agent,
    model: draft.model,
    prompt: draft.runs === "prompt" ? draft.prompt : "",
    schedule,
    on: draft.on,
    skip_if_unchanged: draft.skip,
    allow: [...draft.allow],
    deleted: false,
    last_slot: base?.last_slot ?? 0,
    runs: base?.runs ?? [],
  };
  if (draft.runs === "workflow") job.workflow = { id: draft.workflow, name: draft.workflowName, note: draft.note };
  if (base?.created_by) job.created_by = base.created_by;
  if (base?.created_by_session) job.created_by_session = base.created_by_session;
  if (base?.last_head) job.last_head = base.last_head;
  return job;
}

// A save refused for an allow entry names it between grave accents: the
// row it belongs to (by its trimmed text) and the reason, or null.
export function allowRefusal(error: string, allow: string[]): { row: number; reason: string } | null {
  const m = /^`([^`]+)`: (.+?)\.?$/s.exec(error);
  if (!m) return null;
  const row = allow.findIndex((entry) => entry.trim() === m[1]);
  return row < 0 ? null : { row, reason: m[2] };
}

// Where a refusal stands once allow row `removed` is taken out: with its own
// command, which moves up a row when a row above it goes; gone with its row.
export function refusalAfterRemoval<T extends { row: number }>(refused: T | null, removed: number): T | null {
  if (!refused || refused.row === removed) return null;
  return refused.row > removed ? { ...refused, row: refused.row - 1 } : refused;
}

// The line a refusal inside an unattended run leaves in its tab's stored
// conversation, and the calls it names, oldest first.
const kRefusalLine = "> Refused automatically — unattended scheduled run: ";
const kMaxRefusals = 20;
export function refusedCalls(messages: unknown): string[] {
  const calls: string[] = [];
  if (!Array.isArray(messages)) return calls;
  for (const m of messages) {
    const content = obj(m)?.content;
    if (obj(m)?.role !== "assistant" || !Array.isArray(content)) continue;
    for (const block of content) {
      const t = obj(block)?.text;
      if (typeof t !== "string" || !t.startsWith(kRefusalLine)) continue;
      calls.push(t.slice(kRefusalLine.length, kRefusalLine.length + 200).trim());
      if (calls.length >= kMaxRefusals) return calls;
    }
  }
  return calls;
}

// What a run's refusals say: what was refused, when its tab can still tell,
// and in which tab.
export function refusalLine(run: JobRun, calls: string[] | null): string {
  const where = run.tab ?? "its tab";
  if (calls && calls.length > 0) return `Refused in ${where}: ${calls.join("; ")}`;
  const count = `${run.refused} ${run.refused === 1 ? "call" : "calls"} refused in ${where}`;
  return run.archived ? `${count}, since closed` : count;
}

// The run's detail without its "N refused" note, which the refusal line says
// in full beside it.
export function detailBesideRefusals(run: JobRun): string {
  if (run.refused === 0) return run.detail;
  const note = `${run.refused} refused`;
  return run.detail
    .split(" · ")
    .filter((part) => part !== note)
    .join(" · ");
}
