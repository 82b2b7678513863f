// The rail's model: open tabs grouped in spaces, the active tab, and the
// calls held for the person. Fed by list_agents, "session-event",
// "approval-request" and "approval-resolved".
import type { TabInfo } from "./api/types";
import { callTitle } from "./decision";

export type HeldCall = {
  id: string;
  kind: string;
  sql: string;
  connection: string;
  session: string | null;
  session_id: string | null;
  waiting_on: string | null;
  touches: number | null;
  preview: {
    columns: string[];
    before: string[][];
    after: string[][];
    truncated: boolean;
    not_run?: string | null;
  } | null;
  decision: Record<string, unknown> | null;
  copy: boolean;
  asked_by: string[];
  // The agent's own answers, when it offered some.
  options?: unknown;
};

export type Space = { group: string; tabs: TabInfo[] };

// "ap_2" before "ap_10".
function approvalNumber(id: string): number {
  const m = /^(?:ap_)+\+?(\d+)$/.exec(id);
  return m ? Number(m[1]) : 0;
}

// A plain object, so that the view's state can proxy it deeply. `answered`:
// the person's answers on their way, by call; `decided`: who decided each
// call a tab held, by the call's title, for its row once the card is gone.
export type Workspace = {
  tabs: TabInfo[];
  active: string | null;
  held: HeldCall[];
  answered?: Record<string, boolean>;
  decided?: Record<string, Record<string, string>>;
};

export function newWorkspace(): Workspace {
  return { tabs: [], active: null, held: [], answered: {}, decided: {} };
}

// The person answered the card at this window.
export function noteAnswer(ws: Workspace, id: string, approved: boolean): void {
  (ws.answered ??= {})[id] = approved;
}

export function loadList(ws: Workspace, list: unknown): void {
  if (typeof list !== "object" || list === null) return;
  const l = list as { active?: unknown; sessions?: unknown };
  if (Array.isArray(l.sessions)) ws.tabs = l.sessions.filter(isTabInfo);
  ws.active = typeof l.active === "string" && l.active !== "" ? l.active : (ws.tabs[0]?.id ?? null);
}

// A tab's new record; a tab not seen yet joins the end of the rail.
export function applySessionEvent(ws: Workspace, payload: unknown): void {
  if (!isTabInfo(payload)) return;
  const at = ws.tabs.findIndex((t) => t.id === payload.id);
  if (at >= 0) ws.tabs[at] = payload;
  else ws.tabs.push(payload);
}

export function removeTab(ws: Workspace, id: string, nextActive: string | null = null): void {
  ws.tabs = ws.tabs.filter((t) => t.id !== id);
  ws.held = ws.held.filter((h) => h.session_id !== id);
  if (ws.decided) delete ws.decided[id];
  if (ws.active === id) ws.active = nextActive ?? ws.tabs[0]?.id ?? null;
}

export function spaces(ws: Workspace): Space[] {
  const out: Space[] = [];
  for (const tab of ws.tabs) {
    let space = out.find((s) => s.group === tab.group);
    if (!space) {
      space = { group: tab.group, tabs: [] };
      out.push(space);
    }
    space.tabs.push(tab);
  }
  return out;
}

// The tabs as the rail shows them, space by space: the order the keyboard walks.
export function railOrder(ws: Workspace): TabInfo[] {
  return spaces(ws).flatMap((s) => s.tabs);
}

// The tab Ctrl+Tab (step 1) or Ctrl+Shift+Tab (step -1) moves to, round the ends.
export function steppedTab(ws: Workspace, step: 1 | -1): string | null {
  const order = railOrder(ws);
  if (order.length === 0) return null;
  const at = order.findIndex((t) => t.id === ws.active);
  if (at < 0) return order[step === 1 ? 0 : order.length - 1].id;
  return order[(at + step + order.length) % order.length].id;
}

export function applyApprovalRequest(ws: Workspace, payload: unknown): void {
  if (typeof payload !== "object" || payload === null) return;
  const p = payload as HeldCall;
  if (typeof p.id !== "string") return;
  const at = ws.held.findIndex((h) => h.id === p.id);
  if (at >= 0) ws.held[at] = p;
  else ws.held.push(p);
  ws.held.sort((a, b) => approvalNumber(a.id) - approvalNumber(b.id));
}

export function applyApprovalResolved(ws: Workspace, payload: unknown): void {
  if (typeof payload !== "string") return;
  const call = ws.held.find((h) => h.id === payload);
  const mine = ws.answered?.[payload];
  if (ws.answered) delete ws.answered[payload];
  ws.held = ws.held.filter((h) => h.id !== payload);
  if (!call?.session_id) return;
  // Not answered here: the parent it waited on, or a phone, a browser or the time limit.
  const by =
    mine === undefined
      ? call.waiting_on
        ? `decided by ${call.waiting_on}`
        : "decided outside this window"
      : mine
        ? "approved by you"
        : "refused by you";
  const decided = (ws.decided ??= {});
  decided[call.session_id] = { ...(decided[call.session_id] ?? {}), [callTitle(call.sql)]: by };
}

// The calls a tab waits on the person for (not those its parent decides).
export function heldFor(ws: Workspace, tab: string): HeldCall[] {
  return ws.held.filter((h) => h.session_id === tab && !h.waiting_on);
}

export function isTabInfo(value: unknown): value is TabInfo {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === "string" && typeof v.title === "string" && typeof v.status === "string";
}

// The calls of a tab that its parent agent is to decide; the person may
// take them over.
export function heldByParentFor(ws: Workspace, tab: string): HeldCall[] {
  return ws.held.filter((h) => h.session_id === tab && !!h.waiting_on);
}
