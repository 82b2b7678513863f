// GitHub: the account (browser sign-in with its device code, a pasted
// token), its repositories and cloning, and the pull request of a tab's
// branch with its diff, reviews and comments. Also the scan for worktrees
// another agent workspace tool keeps.
import { invoke } from "../ipc";

export type GithubAccount = { connected: boolean; login: string };
export type DeviceCode = { user_code: string; verification_uri: string };
export type GithubRepo = {
  full_name: string;
  clone_url: string;
  default_branch: string;
  private: boolean;
  description: string | null;
  pushed_at: number;
};
export type PullRequest = { number: number; url: string; title: string; draft: boolean };
export type BranchFile = { status: string; path: string };
export type PullStatus = {
  repo: { owner: string; repo: string } | null;
  branch: string;
  base: string;
  ahead: string[];
  files: BranchFile[];
  pr: PullRequest | null;
  connected: boolean;
  login: string;
};
export type PullComment = { author: string; kind: string; body: string; path: string | null; created_at: string };
export type PullConversation = { body: string; comments: PullComment[] };
export type PullSide = "LEFT" | "RIGHT";

export const githubAccount = () => invoke<GithubAccount>("github_account");
export const loginGithub = () => invoke<GithubAccount>("login_github");
export const connectGithub = (token: string) => invoke<GithubAccount>("connect_github", { token });
export const disconnectGithub = () => invoke<GithubAccount>("disconnect_github");
export const githubRepos = () => invoke<GithubRepo[]>("github_repos");
// The new clone's folder.
export const cloneRepo = (parent: string, cloneUrl: string, fullName: string) =>
  invoke<string>("clone_repo", { parent, cloneUrl, fullName });

export const prStatus = (session: string) => invoke<PullStatus>("pr_status", { session });
export const prFileDiff = (session: string, path: string) => invoke<string>("pr_file_diff", { session, path });
export const createPr = (session: string, title: string, body: string, draft: boolean) =>
  invoke<PullRequest>("create_pr", { session, title, body, draft });
export const pushPr = (session: string) => invoke<unknown>("push_pr", { session });
export const updatePr = (session: string, number: number, title: string, body: string) =>
  invoke<PullRequest>("update_pr", { session, number, title, body });
export const prReviews = (session: string, number: number) => invoke<PullConversation>("pr_reviews", { session, number });
export const commentPr = (session: string, number: number, body: string) =>
  invoke<unknown>("comment_pr", { session, number, body });
export const commentPrLine = (session: string, number: number, path: string, line: number, side: PullSide, body: string) =>
  invoke<unknown>("comment_pr_line", { session, number, path, line, side, body });

export type ImportWorktree = { path: string; branch: string; last_commit: string; uncommitted: number; inside: boolean; open: boolean };
export type ImportRepo = { id: string; name: string; worktrees: ImportWorktree[] };
export type ImportScan = { folder: string; exists: boolean; repos: ImportRepo[] };
// null: the other tool's default folder.
export const conductorScan = (folder: string | null) => invoke<ImportScan>("conductor_scan", { folder });
