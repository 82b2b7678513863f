// Tabs, their agents and their turns.
import { invoke } from "../ipc";
import type { ApprovalLevel, ImageAttachment, TabInfo } from "./types";

export const listAgents = () => invoke<unknown>("list_agents");
export const selectAgent = (id: string) => invoke<unknown>("select_agent", { id });

// `chat` is "chat" or "incognito"; `space` is the tab's folder, `group` only
// names the group it joins.
export type CreateAgent = {
  group?: string;
  space?: string;
  remoteHost?: string;
  remotePath?: string;
  autoBranch?: boolean;
  acpAgent?: string;
  branch?: string;
  chat?: "chat" | "incognito";
};
export const createAgent = (options: CreateAgent) => invoke<TabInfo>("create_agent", options);

export const sendPrompt = (session: string, prompt: string, images: ImageAttachment[] = []) =>
  invoke<unknown>("send_prompt", { session, prompt, images });
export const stopTurn = (session: string) => invoke<unknown>("stop_turn", { session });
// Stops the tab and every open tab it opened; their ids, the tab first.
export const stopTabFamily = (session: string) => invoke<string[]>("stop_tab_family", { session });
export const newSession = (session: string) => invoke<unknown>("new_session", { session });
export const renameAgent = (session: string, name: string) => invoke<unknown>("rename_agent", { session, name });
export const renameSession = (session: string, title: string) =>
  invoke<unknown>("rename_session", { session, title });
export const closeSession = (session: string, archive: boolean, dropCopy = false) =>
  invoke<unknown>("close_session", { session, archive, dropCopy });
export const closeSpace = (group: string, archive: boolean) => invoke<unknown>("close_space", { group, archive });
export const setTabLevel = (session: string, level: ApprovalLevel) =>
  invoke<unknown>("set_tab_level", { session, level });
export const setAutoApprove = (session: string, on: boolean) => invoke<unknown>("set_auto_approve", { session, on });
export const sessionHistory = (session: string) => invoke<unknown>("session_history", { session });
// `id` is a stored conversation's number.
export const sessionUsage = (id: number) => invoke<unknown>("session_usage", { id });

export const savedChats = (query: string) => invoke<unknown>("saved_chats", { query });
export const loadSavedChat = (id: number) => invoke<unknown>("load_saved_chat", { id });
export const resumeSavedChat = (session: string, id: number) => invoke<unknown>("resume_saved_chat", { session, id });
export const deleteSavedChat = (id: number) => invoke<unknown>("delete_saved_chat", { id });

export const subagents = () => invoke<unknown>("subagents");
export const tasks = () => invoke<unknown>("tasks");
export const checkpoints = () => invoke<unknown>("checkpoints");
