// Tabs that want the person while they look elsewhere: a tab that is not
// shown, or any tab while the window is not focused, that gets an approval
// card or ends its turn. The window's title and the launcher badge carry
// their count; each such moment is also a desktop notification.
import type { TabStatus } from "./api/types";

export type Reason = "approval" | "done" | "failed";

export class Attention {
  private readonly waiting = new Set<string>();

  // `inView(tab)`: the tab is shown in the focused window.
  constructor(private readonly inView: (tab: string) => boolean) {}

  get count(): number {
    return this.waiting.size;
  }

  // True when the person should be told (the tab is out of view).
  raise(tab: string): boolean {
    if (this.inView(tab)) return false;
    this.waiting.add(tab);
    return true;
  }

  // The person looks at the tab.
  seen(tab: string): void {
    this.waiting.delete(tab);
  }
}

// A turn ended between two records of a tab.
export function turnEnd(before: TabStatus | undefined, after: TabStatus): Reason | null {
  if (before !== "working" && before !== "blocked") return null;
  if (after === "done") return "done";
  if (after === "failed") return "failed";
  return null;
}

export function windowTitle(count: number): string {
  return count > 0 ? `(${count}) Trelvin` : "Trelvin";
}

// The notification's words: the tab's name, then what happened.
// Only the first line of the call's description.
export function notice(reason: Reason, tabName: string, description = ""): { title: string; body: string } {
  const detail = description.split("\n")[0].trim();
  const body =
    reason === "approval"
      ? `Waiting for your approval${detail ? `: ${detail}` : "."}`
      : reason === "failed"
        ? "The turn ended with an error."
        : "Finished its turn.";
  return { title: tabName, body };
}
