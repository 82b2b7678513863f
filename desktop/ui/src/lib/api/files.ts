// The workspace folder of the active tab, its files, terminals and the
// background jobs panel.
import { invoke } from "../ipc";

// One entry of a listing: folders first, then files, each by path.
export type DirEntry = { path: string; name: string; is_dir: boolean; depth: number };
export type RemoteDirListing = { path: string; dirs: string[] };
export type AgentJob = { id: number; command: string; session: string; started: number; output: string };

export const workspace = () => invoke<string | null>("workspace");
export const pickFolder = () => invoke<string | null>("pick_folder");
export const chooseWorkspace = () => invoke<string | null>("choose_workspace");
export const closeWorkspace = () => invoke<null>("close_workspace");
export const listFiles = () => invoke<DirEntry[]>("list_files");
export const listHiddenFiles = () => invoke<DirEntry[]>("list_hidden_files");

export const readWorkspaceFile = (path: string) => invoke<string>("read_workspace_file", { path });
export const writeWorkspaceFile = (path: string, content: string) =>
  invoke<null>("write_workspace_file", { path, content });
export const workspaceFileDiff = (path: string) => invoke<string>("workspace_file_diff", { path });
// The changed files of the tab's folder, by paths within it; empty outside a repository.
export const workspaceGitStatus = () => invoke<{ path: string; status: string }[]>("workspace_git_status");

export const createWorkspaceFile = (path: string) => invoke<null>("create_workspace_file", { path });
export const createWorkspaceDir = (path: string) => invoke<null>("create_workspace_dir", { path });
// True when the entry was still empty and is gone.
export const discardNewWorkspacePath = (path: string) => invoke<boolean>("discard_new_workspace_path", { path });
export const renameWorkspacePath = (from: string, to: string) => invoke<null>("rename_workspace_path", { from, to });
// The copy's path.
export const duplicateWorkspacePath = (path: string) => invoke<string>("duplicate_workspace_path", { path });
export const trashWorkspacePath = (path: string) => invoke<null>("trash_workspace_path", { path });
export const revealWorkspacePath = (path: string) => invoke<null>("reveal_workspace_path", { path });

// Without `session` the terminal belongs to the active tab (or to none).
export const termOpen = (session?: string) => invoke<number>("term_open", session === undefined ? {} : { session });
export const termWrite = (id: number, data: string) => invoke<null>("term_write", { id, data });
export const termResize = (id: number, cols: number, rows: number) => invoke<null>("term_resize", { id, cols, rows });
// The emulator drew `count` more units (UTF-16) of the terminal's output.
export const termAck = (id: number, count: number) => invoke<null>("term_ack", { id, count });
export const termClose = (id: number) => invoke<null>("term_close", { id });
// Puts text on the desktop clipboard.
export const copyText = (text: string) => invoke<null>("copy_text", { text });
// A typed password is tried and, when it works, saved for the host.
export const remoteDirs = (host: string, path?: string, password?: string) =>
  invoke<RemoteDirListing>("remote_dirs", {
    host,
    ...(path === undefined ? {} : { path }),
    ...(password ? { password } : {}),
  });

export const backgroundJobs = () => invoke<AgentJob[]>("background_jobs");
export const stopJob = (id: number) => invoke<null>("stop_job", { id });
export const stopAppJob = (id: number) => invoke<null>("stop_app_job", { id });
