// The discussions as the window shows them: the list kept up to date from
// "discussion" events, and who holds the floor in which round.
import type { Discussion, DiscussionState, TurnKind } from "../api/discussions";

export const kMaxDiscussions = 50;

const kLive: ReadonlySet<DiscussionState> = new Set(["open", "waiting_owner", "stalled"]);
const kSpeaking: ReadonlySet<TurnKind> = new Set(["say", "proposal", "agree", "skipped"]);

export function isLive(d: Pick<Discussion, "state">): boolean {
  return kLive.has(d.state);
}

export function readDiscussion(payload: unknown): Discussion | null {
  if (typeof payload !== "object" || payload === null) return null;
  const d = payload as Partial<Discussion>;
  if (typeof d.id !== "string" || typeof d.state !== "string" || !Array.isArray(d.participants) || !Array.isArray(d.turns))
    return null;
  return d as Discussion;
}

// A changed discussion takes its place in the list; a new one goes first,
// as the backend keeps them, newest first and at most kMaxDiscussions.
export function upsertDiscussion(list: readonly Discussion[], d: Discussion): Discussion[] {
  const at = list.findIndex((x) => x.id === d.id);
  if (at >= 0) return list.map((x, i) => (i === at ? d : x));
  return [d, ...list].slice(0, kMaxDiscussions);
}

// The round in progress counts the speaking turns (skipped ones too, never
// questions, the owner's or the person's words).
export function roundOf(d: Pick<Discussion, "turns" | "participants" | "max_rounds">): number {
  const spoken = d.turns.filter((t) => kSpeaking.has(t.kind)).length;
  const p = Math.max(1, d.participants.length);
  return Math.min(Math.floor(spoken / p) + 1, Math.max(1, d.max_rounds));
}

// Who is to move it on, in words.
export function floorText(d: Discussion): string {
  switch (d.state) {
    case "open":
      return `${d.participants[d.floor] ?? "?"} has the floor · round ${roundOf(d)} of ${d.max_rounds}`;
    case "waiting_owner":
      return `Waiting for ${d.owner} to answer`;
    case "stalled":
      return `Stalled${d.why ? `: ${d.why}` : ""}`;
    case "agreed":
      return "Agreed";
    case "no_agreement":
      return "No agreement";
    case "ended_by_owner":
      return `Ended by ${d.owner}`;
    case "stopped":
      return "Stopped by you";
  }
}

// The discussions a tab takes part in or owns, before the others.
export function forAgent(list: readonly Discussion[], agent: string): { mine: Discussion[]; others: Discussion[] } {
  const mine = list.filter((d) => d.owner === agent || d.participants.includes(agent));
  return { mine, others: list.filter((d) => !mine.includes(d)) };
}
