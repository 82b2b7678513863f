// Tabs that want the person while they look elsewhere: a tab that is not
// shown, or any tab while the window is not focused, that gets an approval
// card or ends its turn. The window's title and the launcher badge carry
// their count; such moments close together go out as one desktop
// notification.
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

// How a notification names a tab: its title and the agent working in it.
export function tabLabel(title: string, agent: string): string {
  const [t, a] = [title.trim(), agent.trim()];
  if (!t) return a || "A tab";
  return a && a !== t ? `${t} · ${a}` : t;
}

export type Moment = { tab: string; label: string; reason: Reason; detail: string };

const kWeight: Record<Reason, number> = { done: 0, failed: 1, approval: 2 };
const kShortWords: Record<Reason, string> = {
  done: "finished its turn",
  failed: "ended its turn with an error",
  approval: "waits for your approval",
};
const kBodyLines = 5;

const tabs = (n: number) => `${n} ${n === 1 ? "tab" : "tabs"}`;

// One notification for the moments of a burst: a single tab in its own
// words, several under one count ("3 tabs finished") with a line each.
export function burstNotice(moments: readonly Moment[]): { title: string; body: string } {
  if (moments.length === 1) {
    const [m] = moments;
    return notice(m.reason, m.label, m.detail);
  }
  const count = (r: Reason) => moments.filter((m) => m.reason === r).length;
  const [done, failed, asks] = [count("done"), count("failed"), count("approval")];
  const parts = [
    done ? `${done} finished` : "",
    failed ? `${failed} ended with an error` : "",
    asks ? `${asks} ${asks === 1 ? "waits" : "wait"} for your approval` : "",
  ].filter((p) => p !== "");
  const title = parts.length === 1 ? `${tabs(moments.length)} ${parts[0].replace(/^\d+ /, "")}` : `${tabs(moments.length)}: ${parts.join(", ")}`;
  const lines = moments.slice(0, kBodyLines).map((m) => {
    const detail = m.reason === "approval" ? m.detail.split("\n")[0].trim() : "";
    return `${m.label} ${kShortWords[m.reason]}${detail ? `: ${detail}` : ""}`;
  });
  if (moments.length > kBodyLines) lines.push(`and ${tabs(moments.length - kBodyLines)} more`);
  return { title, body: lines.join("\n") };
}

// Gathers the moments that come within `windowMs` of the first into one
// notification, one line a tab (what matters most of a tab's moments).
export class NoticeBurst {
  private moments: Moment[] = [];
  private waiting = false;

  constructor(
    private readonly send: (words: { title: string; body: string }) => void,
    private readonly later: (run: () => void, ms: number) => void,
    private readonly windowMs = 1200,
  ) {}

  add(moment: Moment): void {
    const at = this.moments.findIndex((m) => m.tab === moment.tab);
    if (at < 0) this.moments.push(moment);
    else if (kWeight[moment.reason] >= kWeight[this.moments[at].reason]) this.moments[at] = moment;
    if (this.waiting) return;
    this.waiting = true;
    this.later(() => this.flush(), this.windowMs);
  }

  // The person looked at the tab before the burst went out.
  drop(tab: string): void {
    this.moments = this.moments.filter((m) => m.tab !== tab);
  }

  flush(): void {
    this.waiting = false;
    const moments = this.moments;
    this.moments = [];
    if (moments.length > 0) this.send(burstNotice(moments));
  }
}
