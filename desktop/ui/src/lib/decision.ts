// A held call's description card ("decision") and the questions agents put
// to the person, read from their events as plain data.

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
