// "app-command": what an agent asked the window to do where the person sees
// it, read as data, and the palette command each one runs.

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
export type PaletteActions = {
  sidePanel: (panel: "files" | "terminal" | "jobs" | "sql") => void;
  pane: (view: "git" | "checkpoints" | "audit" | "usage" | null) => void;
  closePanels: () => void;
  stepTab: (step: 1 | -1) => void;
  // The next tab, after the one on screen, that waits on the person.
  wantingTab: () => void;
  zoom: (how: "in" | "out" | "reset") => void;
  fullScreen: () => void;
};

// The commands this window carries out; the others are not built here yet
// and are passed over, as a palette without them would.
export const kPaletteCommands: Record<string, (a: PaletteActions) => void> = {
  "panel.files": (a) => a.sidePanel("files"),
  "panel.jobs": (a) => a.sidePanel("jobs"),
  "panel.checkpoints": (a) => a.pane("checkpoints"),
  "panel.audit": (a) => a.pane("audit"),
  "panel.usage": (a) => a.pane("usage"),
  "panel.close": (a) => a.closePanels(),
  "tab.chat": (a) => a.pane(null),
  "tab.git": (a) => a.pane("git"),
  "tab.files": (a) => a.sidePanel("files"),
  "tab.sql": (a) => a.sidePanel("sql"),
  "tab.term": (a) => a.sidePanel("terminal"),
  "agent.next": (a) => a.stepTab(1),
  "agent.prev": (a) => a.stepTab(-1),
  "agent.wanting": (a) => a.wantingTab(),
  "view.zoomIn": (a) => a.zoom("in"),
  "view.zoomOut": (a) => a.zoom("out"),
  "view.zoomReset": (a) => a.zoom("reset"),
  "view.fullscreen": (a) => a.fullScreen(),
};

// Whether the window ran it.
export function runPalette(command: string, actions: PaletteActions): boolean {
  const run = Object.hasOwn(kPaletteCommands, command) ? kPaletteCommands[command] : undefined;
  if (!run) return false;
  run(actions);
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
