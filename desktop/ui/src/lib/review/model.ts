// The review view's model: the "review" event read, and each comment placed
// on the diff line its anchor names. The backend follows anchors into each
// new snapshot (a moved line takes its new number; a line it cannot find
// again makes the comment outdated); the view only places what it is told,
// and a comment counted in another snapshot than the diff shown, or
// outdated, is listed apart rather than put on a line it may not mean.
import type { Comment, CommentState, Review, Side } from "../api/review";

export const emptyReview = (): Review => ({ rounds: [], comments: [], next_id: 0, queued: null, root: null });

// A "review" event: the tab and its whole review, or null.
export function readReviewEvent(payload: unknown): { session: string; review: Review } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as { session?: unknown; review?: unknown };
  if (typeof p.session !== "string" || typeof p.review !== "object" || p.review === null) return null;
  const r = p.review as Partial<Review>;
  if (!Array.isArray(r.rounds) || !Array.isArray(r.comments)) return null;
  return { session: p.session, review: p.review as Review };
}

export const lineKey = (side: Side, line: number) => `${side}:${line}`;

export type Placed = { onLines: Map<string, Comment[]>; fileLevel: Comment[]; apart: Comment[] };

// The comments of one file of the diff taken in snapshot `now`. Old-side
// lines count in the diff's base, which does not move with snapshots.
export function placeComments(comments: readonly Comment[], path: string, now: string): Placed {
  const placed: Placed = { onLines: new Map(), fileLevel: [], apart: [] };
  for (const c of comments) {
    if (c.anchor.path !== path) continue;
    if (c.anchor.file_level) placed.fileLevel.push(c);
    else if (c.outdated || (c.anchor.side === "new" && c.anchor.at !== "" && c.anchor.at !== now)) placed.apart.push(c);
    else {
      const key = lineKey(c.anchor.side, c.anchor.end ?? c.anchor.line);
      placed.onLines.set(key, [...(placed.onLines.get(key) ?? []), c]);
    }
  }
  return placed;
}

// What the person may do with a comment in its state.
export function actionsOf(state: CommentState): { delete: boolean; resolve: boolean; followUp: boolean } {
  return {
    delete: state === "pending",
    resolve: state !== "pending" && state !== "resolved",
    followUp: state !== "pending" && state !== "sent",
  };
}

// The text the person may still change: a pending comment's last entry,
// when it is theirs and not sent yet. Null for any other comment.
export function editableText(c: Comment): string | null {
  const last = c.thread.at(-1);
  return c.state === "pending" && last?.by === "person" && last.round === null ? last.text : null;
}

export const kStateLabels: Record<CommentState, string> = {
  pending: "Not sent",
  sent: "Sent",
  addressed: "Fixed, says the agent",
  question: "The agent asks",
  wont_fix: "Won't fix, says the agent",
  no_reply: "No reply",
  resolved: "Resolved",
};

export function pendingCount(review: Review): number {
  return review.comments.filter((c) => c.state === "pending").length;
}

// A line's `inline code` apart from its words, so it is drawn as code; a
// backtick without its pair stays as typed.
export type CodePart = { text: string; code: boolean };
export function codeParts(line: string): CodePart[] {
  const parts: CodePart[] = [];
  let rest = line;
  for (;;) {
    const open = rest.indexOf("`");
    const close = open < 0 ? -1 : rest.indexOf("`", open + 1);
    if (close < 0) break;
    if (open > 0) parts.push({ text: rest.slice(0, open), code: false });
    if (close > open + 1) parts.push({ text: rest.slice(open + 1, close), code: true });
    rest = rest.slice(close + 1);
  }
  if (rest !== "" || parts.length === 0) parts.push({ text: rest, code: false });
  return parts;
}

// A review round's prompt as the conversation shows it: the person's note
// and each comment's line, without the instructions written for the agent.
// Null for any other prompt.
export type ShownRound = { round: number; note: string; comments: string[] };
const kRoundOpen = /<review-notes round="(\d{1,9})">\n/;
const kRoundClose = "</review-notes>";
const kShownComments = 200;

export function reviewRound(text: string): ShownRound | null {
  if (!text.endsWith(kRoundClose)) return null;
  const open = kRoundOpen.exec(text);
  if (!open) return null;
  const inner = text.slice(open.index + open[0].length, text.length - kRoundClose.length);
  const comments: string[] = [];
  for (const line of inner.split("\n")) {
    // "- [id] where — text", its thread indented under it.
    const entry = /^- \[[^\]]*\] (.*)$/.exec(line);
    if (entry) {
      if (comments.length === kShownComments) break;
      comments.push(entry[1].replaceAll("&lt;", "<"));
    } else if (comments.length > 0 && line.startsWith("  ")) {
      comments[comments.length - 1] += "\n" + line.trim().replaceAll("&lt;", "<");
    }
  }
  return { round: Number(open[1]), note: text.slice(0, open.index).trim(), comments };
}
