// What agents put to the person without stopping: questions (the `ask`
// tool) and caveats (the `flag` tool). The backend announces each call it
// serves; an agent's own tool call read by its title only stands in when
// no announcement says the same (a call that never reached the backend).

import type { Item } from "../conversation";
import type { TabInfo } from "../api/types";

export type Ask = { key: string; tab: string; line: string; choices: string[] };
export type Flag = { key: string; tab: string; kind: string; line: string; byAgent: boolean; failure: boolean };

// Agent programs list the bridge's tools under a prefix of their own.
export function isTabTool(name: string, tool: string): boolean {
  return name === tool || name.endsWith(`__${tool}`);
}

// One line: every run of white space one space, trimmed.
export function collapse(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

type ToolItem = Extract<Item, { kind: "tool" }>;
type Said = Extract<Item, { kind: "ask" | "flag" }>;

function answered(item: ToolItem): boolean {
  return item.result !== null && !item.result.isError;
}

function inputOf(item: ToolItem | Said): Record<string, unknown> {
  return typeof item.input === "object" && item.input !== null ? (item.input as Record<string, unknown>) : {};
}

// An item that puts `tool` to the person: its input, else null.
function callOf(item: Item, tool: "ask" | "flag"): Record<string, unknown> | null {
  if (item.kind === tool) return inputOf(item);
  if (item.kind === "tool" && isTabTool(item.name, tool) && answered(item)) return inputOf(item);
  return null;
}

// What the backend announced of `tool`, as keys the title reading matches.
function announcedKeys(items: readonly Item[], tool: "ask" | "flag", key: (input: Record<string, unknown>) => string | null): Set<string> {
  const out = new Set<string>();
  for (const item of items) {
    if (item.kind !== tool) continue;
    const k = key(inputOf(item));
    if (k !== null) out.add(k);
  }
  return out;
}

const askKey = (input: Record<string, unknown>): string | null =>
  typeof input.question === "string" && input.question.trim() !== "" ? collapse(input.question) : null;
const flagKey = (input: Record<string, unknown>): string | null =>
  typeof input.kind === "string" && input.kind !== "" && typeof input.text === "string" && input.text.trim() !== ""
    ? `${input.kind}\n${input.text.trim()}`
    : null;

const kWordChar = /[A-Za-z0-9_]/;

// The shorter of the two begins the longer and ends there at a word boundary.
function names(message: string, choice: string): boolean {
  const m = message.toLowerCase();
  const c = choice.toLowerCase();
  const [shorter, longer] = m.length <= c.length ? [m, c] : [c, m];
  if (!longer.startsWith(shorter)) return false;
  const next = longer.charAt(shorter.length);
  return next === "" || !kWordChar.test(next);
}

// The quoted line of an answer given on a card ("> line", a blank line, …).
function quotedLine(text: string): string | null {
  if (!text.startsWith("> ")) return null;
  const end = text.indexOf("\n");
  if (end < 0 || text.charAt(end + 1) !== "\n") return null;
  return collapse(text.slice(2, end));
}

// The questions of one tab still waiting for the person, in order. `base`
// is the place of the first item in the whole conversation, so a card's
// key stays the same when earlier turns are let go or read back.
export function openAsks(tab: string, items: readonly Item[], base = 0): Ask[] {
  let open: Ask[] = [];
  const announced = announcedKeys(items, "ask", askKey);
  items.forEach((item, at) => {
    if (item.kind === "tool" || item.kind === "ask") {
      const input = callOf(item, "ask");
      if (input === null) return;
      const line = askKey(input);
      if (line === null || (item.kind === "tool" && announced.has(line))) return;
      if (input.replaces_earlier === true) open = [];
      const choices = Array.isArray(input.choices)
        ? input.choices.filter((c): c is string => typeof c === "string").map(collapse).filter((c) => c !== "")
        : [];
      open.push({ key: `${tab}:${base + at}`, tab, line, choices });
    } else if (item.kind === "user") {
      const quoted = quotedLine(item.text);
      if (quoted !== null) {
        const i = open.findIndex((q) => q.line === quoted);
        if (i >= 0) open.splice(i, 1);
        return;
      }
      if (item.text.startsWith("[") || open.length !== 1) return;
      const said = collapse(item.text);
      const q = open[0];
      if (q.choices.length === 0 || q.choices.some((c) => names(said, c))) open = [];
    }
  });
  return open;
}

// What an answer on a card sends the asking tab: the person's message
// that quotes the question.
export function cardAnswer(line: string, answer: string): string {
  return `> ${line}\n\n${answer.trim()}`;
}

// The caveats one tab's agent flagged, in order.
export function flagsOf(tab: string, items: readonly Item[], base = 0): Flag[] {
  const out: Flag[] = [];
  const announced = announcedKeys(items, "flag", flagKey);
  items.forEach((item, at) => {
    const input = callOf(item, "flag");
    if (input === null) return;
    const key = flagKey(input);
    if (key === null || (item.kind === "tool" && announced.has(key))) return;
    const { kind, text } = input as { kind: string; text: string };
    out.push({ key: `${tab}:${base + at}`, tab, kind, line: text.trim(), byAgent: true, failure: false });
  });
  return out;
}

type Family = Pick<TabInfo, "id" | "parent">;

// The tab and every tab under it (opened by it, at any depth), the tab
// first, then each child before the next in rail order.
export function underTab(tabs: readonly Family[], id: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const walk = (tab: string) => {
    if (seen.has(tab)) return;
    seen.add(tab);
    out.push(tab);
    for (const child of tabs) if (child.parent === tab && child.id !== tab) walk(child.id);
  };
  if (tabs.some((t) => t.id === id)) walk(id);
  return out;
}

// The questions a tab's "Needs you" list shows: its own and those under
// it, except where the asking tab's opener is still open (they go to that
// agent first) and those the person dismissed.
export function needsYou(
  tabs: readonly Family[],
  id: string,
  itemsOf: (tab: string) => readonly Item[],
  dismissed: ReadonlySet<string>,
  baseOf: (tab: string) => number = () => 0,
): Ask[] {
  const open = new Set(tabs.map((t) => t.id));
  return underTab(tabs, id)
    .filter((tab) => {
      const parent = tabs.find((t) => t.id === tab)?.parent;
      return !parent || !open.has(parent);
    })
    .flatMap((tab) => openAsks(tab, itemsOf(tab), baseOf(tab)))
    .filter((q) => !dismissed.has(q.key));
}

// The flags a tab lists: its own and those under it, failures first.
export function flagList(
  tabs: readonly Family[],
  id: string,
  itemsOf: (tab: string) => readonly Item[],
  baseOf: (tab: string) => number = () => 0,
): Flag[] {
  const all = underTab(tabs, id).flatMap((tab) => flagsOf(tab, itemsOf(tab), baseOf(tab)));
  return [...all.filter((f) => f.failure), ...all.filter((f) => !f.failure)];
}

export const kFlagKinds: Record<string, string> = {
  unsure: "Unsure",
  skipped: "Skipped",
  assumed: "Assumed",
  not_tested: "Not tested",
  disagree: "Disagree",
  partial: "Partial",
  risk: "Risk",
};
