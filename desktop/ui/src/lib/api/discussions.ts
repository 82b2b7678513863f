// Discussions among the tabs an agent opened, as the person watches them.
import { invoke } from "../ipc";

export type DiscussionState = "open" | "waiting_owner" | "stalled" | "agreed" | "no_agreement" | "ended_by_owner" | "stopped";
export type TurnKind = "say" | "proposal" | "agree" | "question" | "owner" | "person" | "skipped" | "note";
export type Turn = { n: number; who: string; model: string; at: number; kind: TurnKind; text: string; reply_to: number | null };
export type Discussion = {
  id: string;
  topic: string;
  brief: string | null;
  owner: string;
  participants: string[];
  max_rounds: number;
  state: DiscussionState;
  floor: number;
  turns: Turn[];
  proposal: number | null;
  agreed: string[];
  seen: Record<string, number>;
  nudged: boolean;
  picked_up: boolean;
  asked: boolean;
  skips: number;
  epoch: number;
  why: string | null;
  conclusion: { text: string; positions: [string, string][] } | null;
  started_at: number;
  ended_at: number | null;
};

export const discussions = () => invoke<Discussion[]>("discussions");
export const discussionSay = (id: string, text: string) => invoke<null>("discussion_say", { id, text });
export const discussionStop = (id: string) => invoke<null>("discussion_stop", { id });
export const discussionsResume = () => invoke<null>("discussions_resume");
