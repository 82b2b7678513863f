// A tab's git: its working tree's changes, commits, history and branches.
import { invoke } from "../ipc";

export type GitChange = { path: string; status: "untracked" | "added" | "deleted" | "renamed" | "modified" | string };
// A stash: its selector ("stash@{0}") and its subject.
export type Stash = [string, string];
export type SessionChanges = { branch: string | null; files: GitChange[]; stashes: Stash[] };
export type CommitSummary = { sha: string; parents: string[]; author: string; time: number; refs: string; subject: string };
// `files`: (status letter, path) per changed file.
export type CommitDetails = {
  sha: string;
  parents: string[];
  author: string;
  email: string;
  time: number;
  message: string;
  files: [string, string][];
};
export type Branches = { current: string | null; local: string[]; remote: string[] };
// Where a branch command left the tab.
export type BranchMove = { branch: string; path: string; moved: boolean };

export const sessionGitChanges = (session: string) => invoke<SessionChanges>("session_git_changes", { session });
// One changed file's diff against HEAD, by its path in the changes list.
export const sessionFileDiff = (session: string, path: string) => invoke<string>("session_file_diff", { session, path });
export const commitFiles = (session: string, message: string, paths: string[]) =>
  invoke<unknown>("commit_files", { session, message, paths });
export const pushSessionBranch = (session: string) => invoke<null>("push_session_branch", { session });
export const stashPop = (session: string, id: string) => invoke<null>("stash_pop", { session, id });

export const gitLog = (session: string, skip: number, limit: number) =>
  invoke<CommitSummary[]>("git_log", { session, skip, limit });
export const gitCommit = (session: string, sha: string) => invoke<CommitDetails>("git_commit", { session, sha });
export const gitCommitFileDiff = (session: string, sha: string, path: string) =>
  invoke<string>("git_commit_file_diff", { session, sha, path });

export const sessionBranches = (session: string) => invoke<Branches>("session_branches", { session });
export const fetchSession = (session: string) => invoke<unknown>("fetch_session", { session });
export const switchSessionBranch = (session: string, name: string) =>
  invoke<BranchMove>("switch_session_branch", { session, name });
export const createSessionBranch = (session: string, name: string) =>
  invoke<BranchMove>("create_session_branch", { session, name });
export const renameSessionBranch = (session: string, name: string) =>
  invoke<unknown>("rename_session_branch", { session, name });
export const openBranchTab = (session: string, name: string) => invoke<unknown>("open_branch_tab", { session, name });

// The working copies of the active tab's repository: its main folder and
// linked worktrees.
export type Space = { name: string; path: string; branch: string; ahead: number; primary: boolean; active: boolean };
export const spaces = () => invoke<Space[]>("spaces");
export const createSpace = (name: string) => invoke<unknown>("create_space", { name });
// Moves the active tab into the space at `path`.
export const selectSpace = (path: string) => invoke<unknown>("select_space", { path });

// Any folders' branch ("HEAD" when detached, null outside a repository),
// commits not pushed, changed paths, and whether it is a linked worktree.
export type SpaceStatus = { path: string; branch: string | null; ahead: number; dirty: number; linked: boolean };
export const spaceStatus = (paths: string[]) => invoke<SpaceStatus[]>("space_status", { paths });
