// The person's answers to held calls and questions.
import { invoke } from "../ipc";

// `option`: one of the agent's own answers, which then decides.
export const resolveApproval = (id: string, approved: boolean, allowCopy = false, option?: string) =>
  invoke<unknown>("resolve_approval", option === undefined ? { id, approved, allowCopy } : { id, approved, allowCopy, option });
export const escalateApproval = (id: string) => invoke<unknown>("escalate_approval", { id });
export const resolveQuestion = (id: string, answer: string | null) => invoke<unknown>("resolve_question", { id, answer });
