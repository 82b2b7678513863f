// Questions the person asked other tabs from a tab's chat: the threads the
// window keeps from "mention" events, grouped under each ask.
import type { MentionThread } from "../api/channels";

export function readThread(payload: unknown): MentionThread | null {
  if (typeof payload !== "object" || payload === null) return null;
  const t = payload as Partial<MentionThread>;
  if (typeof t.tag !== "string" || typeof t.from !== "string" || typeof t.to !== "string" || typeof t.q !== "string")
    return null;
  return t as MentionThread;
}

// A changed thread replaces its record unless it is older; a new one goes
// at the end, as the store keeps them.
export function upsertThread(list: readonly MentionThread[], t: MentionThread): MentionThread[] {
  const at = list.findIndex((x) => x.tag === t.tag);
  if (at < 0) return [...list, t];
  if ((list[at].rev ?? 0) > (t.rev ?? 0)) return [...list];
  return list.map((x, i) => (i === at ? t : x));
}

export type Ask = { q: string; at: number; threads: MentionThread[] };

// The asks made in one tab's chat, oldest first: the threads of one ask
// share their question and time.
export function asksFrom(list: readonly MentionThread[], agent: string): Ask[] {
  const asks: Ask[] = [];
  for (const t of list) {
    if (t.from !== agent) continue;
    const last = asks.at(-1);
    if (last && last.q === t.q && last.at === t.at) last.threads.push(t);
    else asks.push({ q: t.q, at: t.at, threads: [t] });
  }
  return asks;
}

export type ThreadState = "answered" | "failed" | "interrupted" | "asking";

export function threadState(t: MentionThread): ThreadState {
  if (t.answer !== null && t.answer !== undefined) return t.failed ? "failed" : "answered";
  return t.interrupted ? "interrupted" : "asking";
}

// The answers in this chat that the person has not seen yet.
export function unseenAnswers(list: readonly MentionThread[], agent: string): string[] {
  return list.filter((t) => t.from === agent && !t.seen && t.answer != null).map((t) => t.tag);
}
