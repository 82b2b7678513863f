// The person's answers to held calls and questions.
import { invoke } from "../ipc";

export const resolveApproval = (id: string, approved: boolean, allowCopy = false) =>
  invoke<unknown>("resolve_approval", { id, approved, allowCopy });
export const escalateApproval = (id: string) => invoke<unknown>("escalate_approval", { id });
export const resolveQuestion = (id: string, answer: string | null) => invoke<unknown>("resolve_question", { id, answer });
