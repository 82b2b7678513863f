// "app-command": what an agent asked the window to do where the person sees
// it, read as data, and the palette command each one runs.
import type { PaneView } from "../git/open.svelte";

export type AppCommand =
  | { kind: "new"; group: string; space: string }
  | { kind: "focus"; tab: string }
  | { kind: "settings"; row: string | null }
  | { kind: "palette"; command: string };

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readAppCommand(payload: unknown): AppCommand | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const p = payload as Record<string, unknown>;
  const command = text(p.command).trim();
  if (command === "") return null;
  if (command === "agent.new") {
    // The folder is required; the space's name may be empty (a root folder).
    const space = text(p.space);
    return space === "" ? null : { kind: "new", group: text(p.group), space };
  }
  if (command === "agent.focus") {
    const tab = text(p.tab);
    return tab === "" ? null : { kind: "focus", tab };
  }
  if (command === "settings.open") {
    const row = text(p.row).trim();
    return { kind: "settings", row: row === "" ? null : row };
  }
  return { kind: "palette", command };
}

// The window's actions a palette command can run; each view that has one
// hands it in.
export type PaneName = PaneView;
export type PaletteActions = {
  sidePanel: (panel: "files" | "terminal" | "jobs" | "sql") => void;
  pane: (view: PaneName | null) => void;
  closePanels: () => void;
  stepTab: (step: 1 | -1) => void;
  // The next tab, after the one on screen, that waits on the person.
  wantingTab: () => void;
  zoom: (how: "in" | "out" | "reset") => void;
  chatZoom: (how: "in" | "out" | "reset") => void;
  fullScreen: () => void;
  savedChats: () => void;
  settings: () => void;
  palette: () => void;
};

// The views of a tab's pane, as its header and the palette name them; a
// view marked `folder` exists only for a tab with a folder.
export const kPaneViews: { view: PaneName; label: string; folder: boolean }[] = [
  { view: "git", label: "Git", folder: true },
  { view: "review", label: "Review", folder: true },
  { view: "checks", label: "Checks", folder: true },
  { view: "github", label: "GitHub", folder: true },
  { view: "workflow-run", label: "Workflow run", folder: true },
  { view: "checkpoints", label: "Checkpoints", folder: true },
  { view: "discussions", label: "Discussions", folder: false },
  { view: "channels", label: "Channels", folder: false },
  { view: "audit", label: "Audit", folder: false },
  { view: "workflows", label: "Workflows", folder: false },
  { view: "subagents", label: "Sub-agents", folder: false },
  { view: "schedules", label: "Schedules", folder: false },
  { view: "skills", label: "Skills", folder: false },
  { view: "notes", label: "Notes", folder: false },
];

type Entry = { label: string; run: (a: PaletteActions) => void };

// The commands this window carries out, with the words the palette shows;
// the others are not built here yet and are passed over, as a palette
// without them would. "pane.<view>" are the window's own, for the views no
// catalogued command names.
export const kPaletteCommands: Record<string, Entry> = {
  "panel.files": { label: "Files panel", run: (a) => a.sidePanel("files") },
  "panel.jobs": { label: "Jobs panel", run: (a) => a.sidePanel("jobs") },
  "panel.checkpoints": { label: "Checkpoints", run: (a) => a.pane("checkpoints") },
  "panel.audit": { label: "Audit log", run: (a) => a.pane("audit") },
  "panel.usage": { label: "Usage", run: (a) => a.pane("usage") },
  "panel.workflows": { label: "Workflows", run: (a) => a.pane("workflows") },
  "panel.schedules": { label: "Schedules", run: (a) => a.pane("schedules") },
  "panel.history": { label: "Saved conversations", run: (a) => a.savedChats() },
  "panel.close": { label: "Close the panels", run: (a) => a.closePanels() },
  "tab.chat": { label: "Chat", run: (a) => a.pane(null) },
  "tab.git": { label: "Git", run: (a) => a.pane("git") },
  "tab.files": { label: "Files", run: (a) => a.sidePanel("files") },
  "tab.sql": { label: "SQL", run: (a) => a.sidePanel("sql") },
  "tab.term": { label: "Terminal", run: (a) => a.sidePanel("terminal") },
  "agent.next": { label: "Next tab", run: (a) => a.stepTab(1) },
  "agent.prev": { label: "Previous tab", run: (a) => a.stepTab(-1) },
  "agent.wanting": { label: "Next tab that needs you", run: (a) => a.wantingTab() },
  "needs.next": { label: "Next thing that needs you", run: (a) => a.wantingTab() },
  "palette.open": { label: "Command palette", run: (a) => a.palette() },
  "settings.open": { label: "Settings", run: (a) => a.settings() },
  "view.zoomIn": { label: "Zoom in", run: (a) => a.zoom("in") },
  "view.zoomOut": { label: "Zoom out", run: (a) => a.zoom("out") },
  "view.zoomReset": { label: "Normal size", run: (a) => a.zoom("reset") },
  "view.chatZoomIn": { label: "Conversation larger", run: (a) => a.chatZoom("in") },
  "view.chatZoomOut": { label: "Conversation smaller", run: (a) => a.chatZoom("out") },
  "view.chatZoomReset": { label: "Conversation normal size", run: (a) => a.chatZoom("reset") },
  "view.fullscreen": { label: "Full screen", run: (a) => a.fullScreen() },
  ...Object.fromEntries(
    kPaneViews
      .filter((v) => !["git", "checkpoints", "audit", "workflows", "schedules"].includes(v.view))
      .map((v): [string, Entry] => [`pane.${v.view}`, { label: v.label, run: (a) => a.pane(v.view) }]),
  ),
};

// Whether the window ran it.
export function runPalette(command: string, actions: PaletteActions): boolean {
  const entry = Object.hasOwn(kPaletteCommands, command) ? kPaletteCommands[command] : undefined;
  if (!entry) return false;
  entry.run(actions);
  return true;
}

// The first tab after `active`, round the ends, that `wants` the person;
// null when none does but the one on screen.
export function nextWanting<T extends { id: string }>(order: readonly T[], active: string | null, wants: (tab: T) => boolean): string | null {
  const at = order.findIndex((t) => t.id === active);
  for (let step = 1; step <= order.length; step++) {
    const tab = order[(at + step + order.length) % order.length];
    if (tab.id !== active && wants(tab)) return tab.id;
  }
  return null;
}
