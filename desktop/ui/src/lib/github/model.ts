// The pull-request view's rules: which step a tab's branch is at, the
// device code of a browser sign-in, and how a diff line becomes the line
// and side a pull-request comment takes.
import type { DeviceCode, PullSide, PullStatus } from "../api/github";
import type { Row, Side } from "../diff/diff";

// What the view offers: a folder whose origin is not on GitHub gets nothing
// to do; without an account only the sign-in; a branch without commits of
// its own nothing to open; then opening, then the pull request itself.
export type PullStep = "not-github" | "sign-in" | "nothing-ahead" | "open" | "opened";

export function pullStep(status: PullStatus): PullStep {
  if (!status.repo) return "not-github";
  if (status.pr) return "opened";
  if (!status.connected) return "sign-in";
  if (status.ahead.length === 0 && status.files.length === 0) return "nothing-ahead";
  return "open";
}

export function readDeviceCode(payload: unknown): DeviceCode | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Partial<DeviceCode>;
  if (typeof p.user_code !== "string" || typeof p.verification_uri !== "string") return null;
  // Only a web address is shown as a link.
  if (!/^https?:\/\//.test(p.verification_uri)) return null;
  return { user_code: p.user_code, verification_uri: p.verification_uri };
}

// GitHub's side of a diff line: LEFT for the old file, RIGHT for the new.
export function lineTarget(row: Row, side: Side): { line: number; side: PullSide } | null {
  const line = side === "old" ? row.old : row.new;
  if (line === null) return null;
  return { line, side: side === "old" ? "LEFT" : "RIGHT" };
}

// The folder a clone lands in, as the backend names it, for the person to
// see before cloning: the repository's name inside the parent.
export function cloneFolder(parent: string, fullName: string): string {
  const name = fullName.split("/").at(-1) ?? fullName;
  return `${parent.replace(/\/+$/, "")}/${name}`;
}

// Repositories whose name or description holds the filter (case ignored).
export function filterRepos<T extends { full_name: string; description: string | null }>(repos: readonly T[], filter: string): T[] {
  const f = filter.trim().toLowerCase();
  if (!f) return [...repos];
  return repos.filter((r) => r.full_name.toLowerCase().includes(f) || (r.description ?? "").toLowerCase().includes(f));
}
