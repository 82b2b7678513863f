// The window's layout record (the titlebar's pinned features, the rail
// panels hidden, the sidebar sections' order and those hidden) and the ten
// toolbar operations agents change it with.
import type { Storage } from "./settings";

export const kTitlebarFeatures = [
  "visuals", "files", "side", "checkpoints", "activity", "summary", "git", "ship", "audit", "terminal", "jobs",
  "workflows", "schedules", "manager", "history", "archive", "navigator", "usage", "stats", "sql", "compare",
  "skills", "office", "zen",
];
export const kDefaultPinned = ["visuals", "files", "checkpoints", "git", "ship", "jobs"];
export const kRailPanels = [
  "visuals", "files", "checkpoints", "activity", "ship", "audit", "jobs", "workflows", "schedules", "manager",
  "history", "archive", "usage", "stats", "compare",
];
export const kSections = ["spaces", "agents", "connections"];

export type Layout = { titlebar: string[]; railHidden: string[]; sectionOrder: string[]; sectionHidden: string[] };

export const defaultLayout = (): Layout => ({
  titlebar: [...kDefaultPinned],
  railHidden: [],
  sectionOrder: [...kSections],
  sectionHidden: [],
});

export const kToolbarOps: [string, string][] = [
  ["pin", "pin a feature to the titlebar (at the end)"],
  ["unpin", "take it off the titlebar"],
  ["left", "move a pinned one one place left"],
  ["right", "move a pinned one one place right"],
  ["rail_show", "show a panel’s icon on the right rail"],
  ["rail_hide", "hide it from the rail (⋯ and the palette still open it)"],
  ["section_show", "show a sidebar section"],
  ["section_hide", "hide a sidebar section (the last one stays)"],
  ["section_up", "move a sidebar section up"],
  ["section_down", "move a sidebar section down"],
];

export function itemsOf(op: string): string[] {
  if (op.startsWith("section_")) return kSections;
  if (op.startsWith("rail_")) return kRailPanels;
  return kTitlebarFeatures;
}

function swapped(list: string[], key: string, by: number): string[] {
  const at = list.indexOf(key);
  const to = at + by;
  if (at < 0 || to < 0 || to >= list.length) return list;
  const out = [...list];
  [out[at], out[to]] = [out[to], out[at]];
  return out;
}

// The layout after the op, or an Error with the sentence for the agent; the
// given layout is never changed.
export function applyToolbarOp(layout: Layout, op: string, key: string): Layout {
  if (!kToolbarOps.some(([name]) => name === op))
    throw new Error(`\`${op}\` is not a toolbar op. One of: ${kToolbarOps.map(([name]) => name).join(", ")}.`);
  const items = itemsOf(op);
  if (!items.includes(key)) throw new Error(`\`${key}\` is not something \`${op}\` acts on. One of: ${items.join(", ")}.`);
  const next: Layout = {
    titlebar: [...layout.titlebar],
    railHidden: [...layout.railHidden],
    sectionOrder: [...layout.sectionOrder],
    sectionHidden: [...layout.sectionHidden],
  };
  const without = (list: string[]) => list.filter((item) => item !== key);
  switch (op) {
    case "pin":
      if (!next.titlebar.includes(key)) next.titlebar.push(key);
      break;
    case "unpin":
      next.titlebar = without(next.titlebar);
      break;
    case "left":
    case "right":
      if (!next.titlebar.includes(key)) throw new Error(`\`${key}\` is not pinned; pin it first.`);
      next.titlebar = swapped(next.titlebar, key, op === "left" ? -1 : 1);
      break;
    case "rail_show":
      next.railHidden = without(next.railHidden);
      break;
    case "rail_hide":
      if (!next.railHidden.includes(key)) next.railHidden.push(key);
      break;
    case "section_show":
      next.sectionHidden = without(next.sectionHidden);
      break;
    case "section_hide": {
      if (next.sectionHidden.includes(key)) break;
      const showing = next.sectionOrder.filter((s) => !next.sectionHidden.includes(s));
      if (showing.length < 2) throw new Error(`\`${key}\` is the last section showing; one always stays.`);
      next.sectionHidden.push(key);
      break;
    }
    case "section_up":
    case "section_down":
      next.sectionOrder = swapped(next.sectionOrder, key, op === "section_up" ? -1 : 1);
      break;
  }
  return next;
}

export const kLayoutKey = "trelvin.layout";

// Stored text is read defensively: unknown items are dropped, and a
// section order missing some gets them back at the end.
export function readLayout(stored: string | null): Layout {
  const out = defaultLayout();
  let v: unknown;
  try {
    v = JSON.parse(stored ?? "null");
  } catch {
    return out;
  }
  if (typeof v !== "object" || v === null) return out;
  const record = v as Record<string, unknown>;
  const list = (value: unknown, known: string[]) =>
    Array.isArray(value) ? [...new Set(value.filter((x): x is string => typeof x === "string" && known.includes(x)))] : null;
  out.titlebar = list(record.titlebar, kTitlebarFeatures) ?? out.titlebar;
  out.railHidden = list(record.railHidden, kRailPanels) ?? out.railHidden;
  const order = list(record.sectionOrder, kSections) ?? out.sectionOrder;
  out.sectionOrder = [...order, ...kSections.filter((s) => !order.includes(s))];
  const hidden = list(record.sectionHidden, kSections) ?? out.sectionHidden;
  // One section always shows.
  out.sectionHidden = hidden.length >= kSections.length ? hidden.slice(0, kSections.length - 1) : hidden;
  return out;
}

export class LayoutStore {
  layout: Layout;
  private listeners = new Set<(layout: Layout) => void>();

  constructor(private storage: Storage | null) {
    this.layout = readLayout(storage?.getItem(kLayoutKey) ?? null);
  }

  apply(op: string, key: string): Layout {
    this.layout = applyToolbarOp(this.layout, op, key);
    this.storage?.setItem(kLayoutKey, JSON.stringify(this.layout));
    for (const listen of this.listeners) listen(this.layout);
    return this.layout;
  }

  onChange(listen: (layout: Layout) => void): () => void {
    this.listeners.add(listen);
    return () => this.listeners.delete(listen);
  }
}
