// The sub-agents a tab's agent handed work to: listed with their state,
// their conversation read, a running one stopped, the ended ones cleared.
import { invoke } from "../ipc";

export type SubagentState = "running" | "done" | "failed" | "stopped";
export type Subagent = {
  id: string;
  session: string;
  title: string;
  task: string;
  model: string;
  state: SubagentState;
  steps: number;
  activity: string;
  tokens_in: number;
  tokens_out: number;
  started_ms: number;
  finished_ms: number | null;
  output: string;
  background: boolean;
};
export type TranscriptLine = { role: "user" | "assistant" | "tool"; text: string };

// Every tab's, in the order they started.
export const subagents = () => invoke<Subagent[]>("subagents");
export const subagentTranscript = (id: string) => invoke<TranscriptLine[]>("subagent_transcript", { id });
// Stops the turn of the sub-agent's tab, and so its siblings too.
export const stopSubagent = (id: string) => invoke<null>("stop_subagent", { id });
// Only the runs that have ended go.
export const clearSubagents = () => invoke<null>("clear_subagents");
