// The scheduled jobs: the list (deleted ones too), a save as the person
// edited it, a run at once, and a delete.
import { invoke } from "../ipc";

export type ScheduleKind = "hourly" | "every" | "daily" | "weekdays" | "once";
export type Schedule = { kind: ScheduleKind; hours?: number; at?: string };
export type JobRunStatus = "running" | "waiting" | "diff" | "quiet" | "skipped" | "failed";
export type JobRun = {
  id: string;
  at: number;
  status: JobRunStatus;
  detail: string;
  tab: string | null;
  catchup: boolean;
  archived: boolean;
  interactive: boolean;
  refused: number;
  // The run's stored conversation, which outlives its tab.
  saved: number | null;
};
export type JobWorkflow = { id: string; name: string; note: string };
export type Job = {
  id: string;
  name: string;
  space: string;
  folder: string;
  agent: string;
  model: string;
  prompt: string;
  workflow?: JobWorkflow | null;
  schedule: Schedule;
  on: boolean;
  skip_if_unchanged: boolean;
  allow: string[];
  deleted: boolean;
  created_by?: string | null;
  created_by_session?: string | null;
  last_slot: number;
  last_head?: string | null;
  runs: JobRun[];
};
export type WorkflowChoice = { id: string; name: string };

export const schedules = () => invoke<Job[]>("schedules");
export const saveSchedule = (job: Job) => invoke<Job>("save_schedule", { job });
export const runSchedule = (id: string) => invoke<null>("run_schedule", { id });
export const deleteSchedule = (id: string) => invoke<null>("delete_schedule", { id });
// The workflows a job in the tab's folder can run.
export const scheduleWorkflows = (session: string | null) => invoke<WorkflowChoice[]>("workflows", { session });
