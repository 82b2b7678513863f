// The git view's models: which changed files the person chose to commit,
// the commit history page by page, and the ref names a commit carries.
import type { CommitSummary, GitChange, SpaceStatus } from "../api/git";

// The files chosen for the next commit. A file chosen stays chosen while it
// is still changed; a file that newly shows up is not chosen.
export class Chosen {
  private readonly paths = new Set<string>();

  has(path: string): boolean {
    return this.paths.has(path);
  }

  toggle(path: string, on: boolean): void {
    if (on) this.paths.add(path);
    else this.paths.delete(path);
  }

  // After a refresh: keep only what is still changed, in the list's order.
  keep(files: readonly GitChange[]): string[] {
    const now = new Set(files.map((f) => f.path));
    for (const p of [...this.paths]) if (!now.has(p)) this.paths.delete(p);
    return files.filter((f) => this.paths.has(f.path)).map((f) => f.path);
  }

  all(files: readonly GitChange[], on: boolean): void {
    for (const f of files) this.toggle(f.path, on);
  }
}

// Why the commit button waits, or null when it can go.
export function commitBlocker(message: string, chosen: number): string | null {
  if (message.trim() === "") return "Write a commit message first.";
  if (chosen === 0) return "Select at least one file.";
  return null;
}

export const kLogPage = 50;

// The history as paged so far; a short page means the end was reached.
export type HistoryPages = { commits: CommitSummary[]; done: boolean };

export const noHistory = (): HistoryPages => ({ commits: [], done: false });

export function addPage(pages: HistoryPages, page: readonly CommitSummary[]): HistoryPages {
  const known = new Set(pages.commits.map((c) => c.sha));
  return {
    commits: [...pages.commits, ...page.filter((c) => !known.has(c.sha))],
    done: page.length < kLogPage,
  };
}

// git's full decoration ("HEAD -> refs/heads/main, tag: refs/tags/v1") as
// short names ("main", "v1", "origin/main").
export function refNames(refs: string): string[] {
  return refs
    .split(",")
    .map((r) => r.trim().replace(/^HEAD -> /, "").replace(/^tag: /, ""))
    .filter((r) => r !== "" && r !== "HEAD")
    .map((r) => r.replace(/^refs\/(heads|tags|remotes)\//, ""));
}

export function shortSha(sha: string): string {
  return sha.slice(0, 7);
}

// The header's words for the tab's space: its branch, what is not pushed,
// the changed files of the tab's folder (each file of an untracked folder
// counted; the space's own count when those are not known) and whether it
// is a worktree of its own.
export function spaceParts(status: SpaceStatus | null, folderFiles: number | null): string[] {
  if (!status || status.branch === null) return ["Not in a git repository"];
  const parts = [status.branch === "HEAD" ? "Detached HEAD" : status.branch];
  if (status.ahead > 0) parts.push(`${status.ahead} not pushed`);
  const changed = folderFiles ?? status.dirty;
  parts.push(changed === 0 ? "No changes" : `${changed} ${changed === 1 ? "file" : "files"} changed`);
  if (status.linked) parts.push("Worktree");
  return parts;
}
