// Tabs that agents open for agents: their first prompts ("tabs-opened"),
// each child's finished turn told to its opener, and the rail's family tree.

import type { TabInfo } from "../api/types";
import type { TabMessage } from "../promptQueue";

// One entry of "tabs-opened": the new tab and its whole first message.
export type OpenedTab = { id: string; title: string; model: string; instructions: string };

export function readOpenedTabs(payload: unknown): OpenedTab[] {
  if (!Array.isArray(payload)) return [];
  const out: OpenedTab[] = [];
  for (const entry of payload) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== "string" || e.id === "" || typeof e.instructions !== "string") continue;
    out.push({
      id: e.id,
      title: typeof e.title === "string" ? e.title : "",
      model: typeof e.model === "string" ? e.model : "",
      instructions: e.instructions,
    });
  }
  return out;
}

// Each opened tab's first message, queued as the agent side's message under
// no key (so it un-pauses the tab's queue and goes out once the tab is
// idle). A blank one would start an empty turn, so it is left out.
export function firstPrompts(opened: OpenedTab[]): TabMessage[] {
  return opened
    .filter((o) => o.instructions.trim() !== "")
    .map((o) => ({ id: o.id, text: o.instructions, replace: null, update: false }));
}

// The opener's line about its child's turn, as the application words it: a
// line of ours, a blank line, then the child's answer (or why its turn
// failed), so the child's text never stands where channel headers are read.
export function childTurnReport(agentName: string, title: string, body: string, failed: boolean): string {
  return `[Report from ${agentName} (\u201c${title}\u201d) \u00b7 its turn ${failed ? "failed" : "ended"}]\n\n${body}`;
}

type Tab = Pick<TabInfo, "id" | "parent" | "agent_name" | "title">;

// Follows every tab's answer over its turn, from the raw "agent-event"
// payloads; when the turn of a tab another tab opened ends, gives the
// message for the opener's queue.
export class TurnReports {
  private readonly answers = new Map<string, string>();

  follow(payload: unknown, tabOf: (id: string) => Tab | undefined): TabMessage | null {
    if (typeof payload !== "object" || payload === null) return null;
    const p = payload as Record<string, unknown>;
    if (typeof p.session !== "string") return null;
    const tab = p.session;
    const text = typeof p.text === "string" ? p.text : "";
    switch (p.kind) {
      case "prompt":
        this.answers.delete(tab);
        return null;
      case "text_delta":
      case "text":
        this.answers.set(tab, (this.answers.get(tab) ?? "") + text);
        return null;
      case "done":
      case "failed":
        break;
      default:
        return null;
    }
    const failed = p.kind === "failed";
    const said = this.answers.get(tab) ?? "";
    this.answers.delete(tab);
    const body = failed ? (typeof p.message === "string" ? p.message : "") : said || text;
    const child = tabOf(tab);
    if (!child?.parent || !tabOf(child.parent)) return null;
    return {
      id: child.parent,
      text: childTurnReport(child.agent_name, child.title, body, failed),
      replace: null,
      update: false,
    };
  }

  forget(tab: string): void {
    this.answers.delete(tab);
  }
}

// A space's tabs as the rail lists them: each tab opened by another tab of
// the same space right under its opener (at any depth, in rail order among
// siblings); a tab whose opener is elsewhere or closed stays at the top.
export type RailRow<T> = { tab: T; depth: number };

export function familyRows<T extends Pick<TabInfo, "id" | "parent">>(tabs: readonly T[]): RailRow<T>[] {
  const here = new Set(tabs.map((t) => t.id));
  const children = new Map<string, T[]>();
  const roots: T[] = [];
  for (const tab of tabs) {
    const parent = tab.parent && tab.parent !== tab.id && here.has(tab.parent) ? tab.parent : null;
    if (parent === null) roots.push(tab);
    else children.set(parent, [...(children.get(parent) ?? []), tab]);
  }
  const out: RailRow<T>[] = [];
  const seen = new Set<string>();
  const walk = (tab: T, depth: number) => {
    if (seen.has(tab.id)) return;
    seen.add(tab.id);
    out.push({ tab, depth });
    for (const child of children.get(tab.id) ?? []) walk(child, depth + 1);
  };
  for (const root of roots) walk(root, 0);
  // Tabs caught in a loop of openers have no root; they keep their place.
  for (const tab of tabs) walk(tab, 0);
  return out;
}
