// The checks that run after a tab's turns and the cross-reviews of its
// changes by a second agent: their settings per space, where each tab's
// stands, and the person's "now" and "skip".
import { invoke } from "../ipc";

export type CheckState = "checking" | "ask" | "passed" | "failed" | "skipped";
export type CheckView = { tab: string; state: CheckState; command: string; summary: string; output: string };
// `detected`: the command found in the tab's folder now, if any.
export type DetectedCheck = { group: string; on: boolean; command: string; detected: string | null };
export type SpaceCheck = { on: boolean; command: string };

export type CrossReviewState = "running" | "done" | "failed" | "skipped";
export type CrossReviewNote = { path: string; line: number; text: string };
export type CrossReview = {
  tab: string;
  state: CrossReviewState;
  reviewer: string | null;
  agent: string;
  model: string;
  summary: string;
  notes: CrossReviewNote[];
  body: string;
  status: string;
};
export type SpaceReview = { on: boolean; provider: string; model: string };
export type ReviewerPick = { provider: string; name: string; model: string; why: string };
export type ReviewerChoice = SpaceReview & { group: string; pick: ReviewerPick };

export const checks = () => invoke<CheckView[]>("checks");
export const checkSettings = (session: string) => invoke<DetectedCheck>("check_settings", { session });
export const checkSet = (session: string, choice: SpaceCheck) => invoke<DetectedCheck>("check_set", { session, choice });
// `trust`: run it although the agent changed how checks run.
export const checkNow = (session: string, trust: boolean) => invoke<null>("check_now", { session, trust });
export const checkSkip = (session: string) => invoke<null>("check_skip", { session });

export const crossReviews = () => invoke<CrossReview[]>("cross_reviews");
export const crossReviewSettings = (session: string) => invoke<ReviewerChoice>("cross_review_settings", { session });
export const crossReviewSet = (session: string, choice: SpaceReview) =>
  invoke<ReviewerChoice>("cross_review_set", { session, choice });
export const crossReviewNow = (session: string) => invoke<CrossReview>("cross_review_now", { session });
export const crossReviewSkip = (session: string) => invoke<null>("cross_review_skip", { session });
