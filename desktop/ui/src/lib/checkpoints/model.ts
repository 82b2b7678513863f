// What the window makes of the checkpoint list: the backend's records read
// defensively, a tab's own, the prompt of the conversation each was taken
// before, and the question a restore asks first.
import type { Checkpoint } from "../api/checkpoints";
import { counted } from "../plural";

const isText = (v: unknown): v is string => typeof v === "string";
const isCount = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

// A record that is not one is dropped rather than shown half.
export function readCheckpoint(p: unknown): Checkpoint | null {
  if (typeof p !== "object" || p === null) return null;
  const v = p as Record<string, unknown>;
  if (!isText(v.id) || !isText(v.session) || !isText(v.commit)) return null;
  return {
    id: v.id,
    session: v.session,
    label: isText(v.label) ? v.label : "",
    root: isText(v.root) ? v.root : "",
    commit: v.commit,
    created_ms: isCount(v.created_ms) ? v.created_ms : 0,
    changed: isCount(v.changed) ? v.changed : null,
    files: Array.isArray(v.files) ? v.files.filter(isText) : [],
    restored: v.restored === true,
    automatic: v.automatic === true,
    left_out: Array.isArray(v.left_out) ? v.left_out.filter(isText) : [],
  };
}

export function readCheckpoints(list: unknown): Checkpoint[] {
  if (!Array.isArray(list)) return [];
  const out: Checkpoint[] = [];
  for (const p of list) {
    const c = readCheckpoint(p);
    if (c) out.push(c);
  }
  return out;
}

// The list keeps the backend's order, newest first.
export const checkpointsOf = (list: readonly Checkpoint[], tab: string) => list.filter((c) => c.session === tab);

// A checkpoint is labelled with its prompt's first 120 characters.
export const promptLabel = (text: string) => Array.from(text).slice(0, 120).join("");

// Which prompt of the conversation each of the tab's prompt checkpoints was
// taken before: `prompts` are the conversation's prompt texts in order, the
// answer maps a prompt's index to its checkpoint. Matched from the newest
// back, by label: a prompt whose turn changed nothing has no checkpoint,
// and the prompts of an earlier run of the app have none either.
export function checkpointsOfPrompts(prompts: readonly string[], tabs: readonly Checkpoint[]): Map<number, Checkpoint> {
  const own = tabs.filter((c) => !c.automatic);
  const out = new Map<number, Checkpoint>();
  let next = 0;
  for (let i = prompts.length - 1; i >= 0 && next < own.length; i--) {
    const label = promptLabel(prompts[i]);
    const at = own.findIndex((c, k) => k >= next && c.label === label);
    if (at < 0) continue;
    out.set(i, own[at]);
    next = at + 1;
  }
  return out;
}

// What a row says of what the checkpoint holds.
export function checkpointNote(c: Checkpoint): string {
  if (c.changed === null) return "turn not counted yet";
  const files = counted(c.changed, "file changed", "files changed");
  return c.restored ? `${files} · restored` : files;
}

export type RestoreQuestion = { title: string; lines: string[]; files: string[]; leftOut: string[] };

// The question a restore asks first: what goes back, what goes away, and
// that the folder as it stands is kept.
export function restoreQuestion(c: Checkpoint): RestoreQuestion {
  const what = c.automatic ? c.label : `before “${c.label}”`;
  const lines =
    c.changed === null
      ? ["This prompt's changes are not counted yet: every file that differs from the checkpoint goes back."]
      : [`${counted(c.changed, "file goes", "files go")} back to how ${c.changed === 1 ? "it was" : "they were"}:`];
  return {
    title: c.automatic ? `Restore the folder as it was ${what}?` : `Restore the folder to ${what}?`,
    lines,
    files: c.changed === null ? [] : c.files,
    leftOut: c.left_out,
  };
}

export const kRestoreAfter = [
  "Files made since then are removed; files git ignores stay.",
  "The folder as it is now is kept as a checkpoint first, so this can be undone.",
];

export function checkpointTime(ms: number, now = Date.now()): string {
  const at = new Date(ms);
  const sameDay = new Date(now).toDateString() === at.toDateString();
  const time = at.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  return sameDay ? time : `${at.toLocaleDateString()} ${time}`;
}
