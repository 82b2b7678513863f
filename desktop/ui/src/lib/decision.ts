// A held call's description card ("decision") and the questions agents put
// to the person, read from their events as plain data.

import { lineDiff, type Edit } from "./editDiff";

export type DecisionLevel = "routine" | "careful" | "critical";

export type Decision = {
  verb: string;
  level: DecisionLevel;
  reach: string;
  undo: string;
  touches: string[];
  will: string[];
};

export type QuestionOption = { label: string; description: string | null };
export type Question = { id: string; question: string; options: QuestionOption[] };

const REACH: Record<string, string> = {
  worktree: "Stays in this folder",
  machine: "Leaves the folder, stays on this computer",
  unknown: "Reach unknown",
  outside: "Reaches other machines or people",
};

const UNDO: Record<string, string> = {
  nothing: "Changes nothing",
  instant: "Undone at once",
  effort: "Can be undone, with work",
  unknown: "Undo unknown",
  none: "Cannot be undone",
};

// Long lists from a call are cut; the card stays readable.
export const kMaxTouches = 12;

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => typeof t === "string") : []);

export function readDecision(value: unknown): Decision | null {
  if (typeof value !== "object" || value === null) return null;
  const d = value as Record<string, unknown>;
  if (typeof d.verb !== "string") return null;
  const level = d.level === "routine" || d.level === "critical" ? d.level : "careful";
  return {
    verb: d.verb,
    level,
    reach: typeof d.reach === "string" ? d.reach : "unknown",
    undo: typeof d.undo === "string" ? d.undo : "unknown",
    touches: texts(d.touches).slice(0, kMaxTouches),
    will: texts(d.will),
  };
}

// One of the answers an agent offers with its permission request.
export type AgentAnswer = { option_id: string; name: string; kind: string };

const allows = (a: AgentAnswer) => a.kind.startsWith("allow");

// The agent's answers that Approve and Refuse do not already give: Approve
// answers its first "allow_once" (else its first allowing one), Refuse its
// first one that does not allow.
export function ownAnswers(value: unknown): AgentAnswer[] {
  if (!Array.isArray(value)) return [];
  const answers: AgentAnswer[] = [];
  for (const v of value) {
    const a = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
    if (typeof a.option_id !== "string" || typeof a.kind !== "string") continue;
    answers.push({ option_id: a.option_id, name: typeof a.name === "string" ? a.name : "", kind: a.kind });
  }
  const approve = answers.find((a) => a.kind === "allow_once") ?? answers.find(allows);
  const refuse = answers.find((a) => !allows(a));
  return answers.filter((a) => a !== approve && a !== refuse);
}

// What an answer's button says: the agent's own words, else its kind.
export const answerLabel = (a: AgentAnswer) => a.name.trim() || a.kind.replaceAll("_", " ");

// Why a held write was not tried out before the answer; null when it was,
// or when there is no preview at all.
export function previewNote(preview: unknown): string | null {
  if (typeof preview !== "object" || preview === null) return null;
  const why = (preview as Record<string, unknown>).not_run;
  return typeof why === "string" && why !== "" ? `preview not run: ${why}` : null;
}

export const reachText = (reach: string) => REACH[reach] ?? REACH.unknown;
export const undoText = (undo: string) => UNDO[undo] ?? UNDO.unknown;

export function readQuestion(value: unknown): Question | null {
  if (typeof value !== "object" || value === null) return null;
  const q = value as Record<string, unknown>;
  if (typeof q.id !== "string" || q.id === "" || typeof q.question !== "string") return null;
  const options: QuestionOption[] = [];
  if (Array.isArray(q.options))
    for (const o of q.options) {
      const opt = o as Record<string, unknown> | null;
      if (opt && typeof opt.label === "string")
        options.push({ label: opt.label, description: typeof opt.description === "string" ? opt.description : null });
    }
  return { id: q.id, question: q.question, options };
}

// A question asked again under the same id replaces the first.
export function addQuestion(list: Question[], payload: unknown): void {
  const q = readQuestion(payload);
  if (!q) return;
  const at = list.findIndex((x) => x.id === q.id);
  if (at >= 0) list[at] = q;
  else list.push(q);
}

export function dropQuestion(list: Question[], payload: unknown): void {
  if (typeof payload !== "string") return;
  const at = list.findIndex((x) => x.id === payload);
  if (at >= 0) list.splice(at, 1);
}

// A held tool call's text is its title, a blank line and its input as JSON.
export function callTitle(text: string): string {
  const blank = text.indexOf("\n\n");
  return blank < 0 ? text : text.slice(0, blank);
}

const lines = (text: string) => (text === "" ? [] : text.replace(/\n$/, "").split("\n"));
const textOf = (input: Record<string, unknown>, keys: string[]) => {
  for (const key of keys) if (typeof input[key] === "string") return input[key] as string;
  return null;
};

// The change an edit or write call proposes, as a line diff of the replaced
// text against its replacement (an edit) or of the whole new file (a
// write); null for any other call.
export function proposedEdit(text: string): Edit | null {
  const blank = text.indexOf("\n\n");
  if (blank < 0) return null;
  let input: unknown;
  try {
    input = JSON.parse(text.slice(blank + 2));
  } catch {
    return null;
  }
  if (typeof input !== "object" || input === null || Array.isArray(input)) return null;
  const fields = input as Record<string, unknown>;
  const path = textOf(fields, ["file_path", "path"]);
  const after = textOf(fields, ["new_string", "newText", "content"]);
  if (path === null || after === null) return null;
  const before = textOf(fields, ["old_string", "oldText"]) ?? "";
  const diff = [`--- ${path}`, `+++ ${path}`, "@@ proposed @@", ...lineDiff(lines(before), lines(after))];
  return { path, diff: diff.join("\n") + "\n" };
}
