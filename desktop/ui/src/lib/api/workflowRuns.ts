// Starting a workflow in a tab, the person's decisions on its run, resuming
// a run that ended short, and the runs kept of each workflow.
import { invoke } from "../ipc";

export type StepStatus = "pending" | "running" | "checking" | "failed" | "waiting" | "done" | "skipped";
export type RunStatus = "running" | "waiting" | "failed" | "done" | "stopped" | "interrupted";
export type StepKind = "agent" | "check" | "approval";
export type RunAction = "approve" | "fix" | "retry" | "skip" | "stop";

export type CheckRun = { passed: boolean; summary: string; output: string; secs: number; infra: boolean };
export type PassRun = { n: number; started: number; ended: number; note: string; changed: boolean; check: CheckRun | null; attempts: number };
export type StepRun = {
  status: StepStatus;
  started: number | null;
  ended: number | null;
  attempts: number;
  note: string;
  check: CheckRun | null;
  by: string | null;
  pass: number;
  passes: PassRun[];
  settled: boolean;
  why: string;
};
export type RunStep = { id: string; kind: StepKind; title: string; check?: string | null; approver?: string };
// Times in seconds since the epoch.
export type Run = {
  id: string;
  workflow: { id: string; name: string; steps: RunStep[] };
  tab: string;
  session: string;
  note: string;
  status: RunStatus;
  current: number;
  started: number;
  ended: number | null;
  steps: StepRun[];
  why: string;
};

// A start the person must review first: each (step, command) pair, where
// the command may read "approver: parent", and the hash a reviewed start
// sends back.
export type Untrusted = { kind: "untrusted"; commands: [string, string][]; hash: string };
export type StartAnswer = Run | Untrusted | { kind: "reviewing" | "other"; message: string };

export const workflowStart = (session: string, id: string, note: string, reviewed: string | null) =>
  invoke<StartAnswer>("workflow_start", { session, id, note, reviewed });
export const workflowAct = (run: string, action: RunAction, note: string | null) =>
  invoke<Run>("workflow_act", { run, action, note });
// `from` counts steps from 0.
export const workflowResume = (run: string, from: number) => invoke<Run>("workflow_resume", { run, from });
// Newest first; every workflow's runs when `id` is null.
export const workflowRuns = (id: string | null) => invoke<Run[]>("workflow_runs", { id });
