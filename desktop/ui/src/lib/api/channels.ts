// Channels: named conversations of the person with several agents, each
// member an agent name; a post reaches the members it tags with "@name"
// (every member when it tags none) and their answers come back into it.
import { invoke } from "../ipc";

export type ChannelKind = "say" | "proposal" | "agree" | "question" | "owner" | "person" | "skipped" | "note";
export type ChannelMessage = {
  n: number;
  who: string;
  model: string;
  at: number;
  kind: ChannelKind;
  text: string;
  reply_to: number | null;
};
export type ChannelWait = { tag: string; to: string; from: string; interrupted: boolean; asked_in: number };
export type Channel = {
  id: string;
  name: string;
  members: string[];
  created_at: number;
  archived: boolean;
  turns: ChannelMessage[];
  waiting: ChannelWait[];
  rev: number;
  deleted?: boolean;
  files?: Record<string, string[]>;
  // Keyed by message number written as text ("7").
  reactions?: Record<string, string[]>;
  edited?: number[];
  pinned?: number[];
  next_n: number;
};
// A question the person put to a tab from another tab's chat.
export type MentionThread = {
  tag: string;
  from: string;
  to: string;
  q: string;
  at: number;
  answer: string | null;
  failed: boolean;
  answered_at: number | null;
  seen: boolean;
  interrupted: boolean;
  rev: number;
};
export type ChannelAct = "pin" | "react" | "edit" | "remove";
// One served piece of a channel's image.
export type FileChunk = { mime: string; size: number; data: string };
// A file staged for a message: its name and the upload's token.
export type Attachment = { name: string; upload: string };

export const channels = () => invoke<Channel[]>("channels");
export const channelCreate = (name: string, members: string[]) => invoke<Channel>("channel_create", { name, members });
export const channelMembers = (id: string, members: string[]) => invoke<Channel>("channel_members", { id, members });
export const channelArchive = (id: string) => invoke<Channel>("channel_archive", { id });
export const channelDelete = (id: string) => invoke<null>("channel_delete", { id });
// null when it may be posted as it is; else refused, with "confirm:N" when
// it reaches N agents and the person must say so first.
export const channelCheck = (id: string, text: string, confirmed: boolean, replyTo: number | null, files: number) =>
  invoke<null>("channel_check", { id, text, confirmed, replyTo, files });
export const channelPost = (id: string, text: string, confirmed: boolean, replyTo: number | null, files: Attachment[] = []) =>
  invoke<Channel>("channel_post", { id, text, confirmed, replyTo, files });

// Staging: each file goes up in base64 pieces under a token of its own
// before the post names it; the answer is the staged size so far.
export const channelUpload = (id: string, token: string, data: string) => invoke<number>("channel_upload", { id, token, data });
export const channelUnstage = (id: string, uploads: string[]) => invoke<null>("channel_unstage", { id, uploads });
export const channelFile = (id: string, path: string, offset: number) => invoke<FileChunk>("channel_file", { id, path, offset });
// "value": the reaction for "react", the new text for "edit".
export const channelAct = (id: string, n: number, act: ChannelAct, value: string | null = null) =>
  invoke<Channel>("channel_act", { id, n, act, value });

export const mentionThreads = () => invoke<MentionThread[]>("mention_threads");
// Refused with "confirm:N" when it would ask N tabs and the person has
// not said so yet.
export const mentionAsk = (session: string, text: string, confirmed: boolean) =>
  invoke<MentionThread[]>("mention_ask", { session, text, confirmed });
export const mentionReask = (tag: string) => invoke<null>("mention_reask", { tag });
export const mentionsSeen = (from: string, tags: string[]) => invoke<null>("mentions_seen", { from, tags });
// A channel prompt the window will not send: its entry counts as a pass or
// becomes interrupted.
export const channelDropped = (tag: string) => invoke<null>("channel_dropped", { tag });
