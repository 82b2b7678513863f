// How the database copies list reads: sizes, states and what each row says
// beside its name.
import type { CopyView } from "../api/sql";

const kUnits = ["bytes", "KB", "MB", "GB", "TB"];

export function sizeText(bytes: number | null): string {
  if (bytes === null) return "size unknown";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < kUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${bytes} ${bytes === 1 ? "byte" : "bytes"}` : `${value.toFixed(1)} ${kUnits[unit]}`;
}

const kStates: Record<CopyView["state"], string> = {
  making: "Copying…",
  ready: "Ready",
  blocked: "Not copied",
  failed: "Failed",
  skipped: "Skipped",
};

// The state and why: the error of a failed copy, the blockers of a blocked one.
export function copyStatus(copy: CopyView): string {
  const why = copy.state === "failed" ? copy.error : copy.state === "blocked" ? copy.blockers.join("; ") : null;
  return why ? `${kStates[copy.state]}: ${why}` : kStates[copy.state];
}

// The last part of a worktree's folder, which names it in the list.
export const folderName = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

// Copies by the worktree they were made for, in the order of the list.
export function byWorktree(copies: CopyView[]): { worktree: string; copies: CopyView[] }[] {
  const groups = new Map<string, CopyView[]>();
  for (const c of copies) {
    const list = groups.get(c.worktree);
    if (list) list.push(c);
    else groups.set(c.worktree, [c]);
  }
  return [...groups].map(([worktree, list]) => ({ worktree, copies: list }));
}
