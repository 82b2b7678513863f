// The person's code review of a tab's changes: its diff, comments anchored
// to lines, threads and rounds sent to the agent.
import { invoke } from "../ipc";

export type Side = "old" | "new";
export type CommentState = "pending" | "sent" | "addressed" | "question" | "wont_fix" | "no_reply" | "resolved";
export type Anchor = {
  path: string;
  side: Side;
  line: number;
  end: number | null;
  code: string;
  file_level: boolean;
  at: string;
};
export type Entry = { by: "person" | "agent"; text: string; at: number; round: number | null; reply?: string };
export type Comment = {
  id: string;
  anchor: Anchor;
  thread: Entry[];
  state: CommentState;
  outdated: boolean;
  round: number | null;
  resolved_in: number | null;
  before?: CommentState;
};
export type Round = {
  n: number;
  sent_at: number;
  tree: string;
  note: string;
  comments: string[];
  ended_at: number | null;
  files_changed: number;
  bridge: boolean;
};
export type Review = {
  rounds: Round[];
  comments: Comment[];
  next_id: number;
  queued: string | null;
  unsent?: string;
  root: string | null;
};
export type ReviewRange = { kind: "main" } | { kind: "uncommitted" } | { kind: "since"; n: number };
// `files`: (path, that file's diff) in git's order; `now`: the snapshot the
// new side's lines count in.
export type ReviewDiff = { now: string; files: [string, string][] };

export const review = (session: string) => invoke<Review>("review", { session });
export const reviewDiff = (session: string, range: ReviewRange) => invoke<ReviewDiff>("review_diff", { session, range });
export const reviewComment = (session: string, anchor: Anchor, text: string) =>
  invoke<string>("review_comment", { session, anchor, text });
export const reviewEdit = (session: string, id: string, text: string) => invoke<null>("review_edit", { session, id, text });
export const reviewDelete = (session: string, id: string) => invoke<null>("review_delete", { session, id });
export const reviewResolve = (session: string, id: string) => invoke<null>("review_resolve", { session, id });
export const reviewFollowUp = (session: string, id: string, text: string) =>
  invoke<null>("review_follow_up", { session, id, text });
export const reviewSend = (session: string, note: string) => invoke<"sent" | "queued">("review_send", { session, note });
export const reviewUnqueue = (session: string) => invoke<null>("review_unqueue", { session });
