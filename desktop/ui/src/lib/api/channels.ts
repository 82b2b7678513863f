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
  next_n: number;
};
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
