// Workflow definitions: the active tab's list (its repository's and the
// person's own), the TOML text checked as it is typed, and save, delete,
// import and the check commands the tab's folder suggests.
import { invoke } from "../ipc";

export type WorkflowScope = "repo" | "personal";
export type StepKind = "agent" | "check" | "approval";
export type WorkflowStep = {
  id: string;
  kind: StepKind;
  title: string;
  icon: string;
  instructions: string;
  check: string | null;
  message: string;
  on_fail: "ask" | "retry" | "stop";
  retries: number;
  timeout_secs: number;
  loops: number;
  approver: "auto" | "person" | "parent";
};
// A record that could not be read has no steps, its `issue` says why and
// `raw` holds its text when there was one to read.
export type Workflow = {
  id: string;
  name: string;
  description: string;
  icon: string;
  steps: WorkflowStep[];
  scope: WorkflowScope;
  path: string;
  issue: string | null;
  trusted: boolean;
  first_run: boolean;
  raw: string | null;
};

export const workflows = (session: string) => invoke<Workflow[]>("workflows", { session });
// Refuses with the first problem as one sentence, "line N `…`: …" when it
// knows the line.
export const workflowParse = (id: string, text: string) => invoke<Workflow>("workflow_parse", { id, text });
// `previousId`: the id the definition had, so a rename moves its file.
export const workflowSave = (session: string, workflow: Workflow, previousId: string | null) =>
  invoke<Workflow>("workflow_save", { session, workflow, previousId });
export const workflowDelete = (session: string, id: string, scope: WorkflowScope) =>
  invoke<null>("workflow_delete", { session, id, scope });
export const workflowImport = (session: string, text: string, id: string, scope: WorkflowScope) =>
  invoke<Workflow>("workflow_import", { session, text, id, scope });
export const workflowSuggest = (session: string) => invoke<string[]>("workflow_suggest", { session });
