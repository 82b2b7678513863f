// The window's side of app control: the "app-command" events agents send,
// and the settings applied and handed to the backend at start and after
// every change.
import { listen } from "../ipc";
import { createAgent } from "../api/sessions";
import { setMagnification } from "../api/notes";
import { select, showTab, ui, ws } from "../app.svelte";
import { paneView } from "../git/open.svelte";
import { panels } from "../panels.svelte";
import { fullScreen, zoomIn, zoomOut, zoomReset, zoomToFactor } from "../keys/keys.svelte";
import { zoomStep } from "../keys/zoom";
import { palette } from "./palette.svelte";
import { heldFor, railOrder, steppedTab } from "../workspace";
import { openSettings, type SettingsPage } from "../settings/open.svelte";
import { sendSettings } from "../settings/approvals.svelte";
import { applySettings } from "./appearance.svelte";
import { changedKeys } from "./apply";
import { nextWanting, readAppCommand, runPalette, type PaletteActions } from "./commands";
import { uiSettings } from "./page.svelte";
import { sectionOfRow } from "./settings";

const failed = (err: unknown) => void (ui.error = String(err));

const kSections: SettingsPage[] = ["general", "agents", "mcp", "keys", "approvals"];
const pageOfRow = (row: string | null): SettingsPage => {
  const section = row === null ? "general" : sectionOfRow(row);
  return (kSections as string[]).includes(section) ? (section as SettingsPage) : "general";
};

const actions: PaletteActions = {
  sidePanel: (panel) => void (panels.side = panel),
  pane: (view) => void (paneView.shown = view),
  closePanels: () => {
    panels.side = null;
    paneView.shown = null;
  },
  stepTab: (step) => {
    const next = steppedTab(ws, step);
    if (next) void select(next);
  },
  wantingTab: () => {
    const next = nextWanting(railOrder(ws), ws.active, (t) => t.status === "blocked" || heldFor(ws, t.id).length > 0);
    if (next) void select(next);
  },
  zoom: (how) => void (how === "in" ? zoomIn() : how === "out" ? zoomOut() : zoomReset()).catch(failed),
  chatZoom: (how) => {
    const now = Number(uiSettings.get("chatZoom")) || 1;
    uiSettings.set("chatZoom", how === "reset" ? 1 : zoomStep(now, how === "in"));
  },
  fullScreen: () => void fullScreen().catch(failed),
  savedChats: () => void (ui.savedChats = true),
  settings: () => openSettings("general"),
  palette: () => void (palette.open = true),
};

// Both the palette and app control's `ui` come here: whether the window
// carried the command out.
export const runPaletteCommand = (command: string): boolean => runPalette(command, actions);

// A new tab in the space and folder asked for, with the agent for new tabs
// when one is set.
async function newTab(group: string, space: string): Promise<void> {
  const agent = uiSettings.get("newTabAgent");
  const acpAgent = typeof agent === "string" && agent.startsWith("acp:") ? agent.slice(4) : undefined;
  try {
    showTab(await createAgent({ group, space, ...(acpAgent ? { acpAgent } : {}) }));
  } catch (err) {
    failed(err);
  }
}

// Whether the window carried it out: app_control's `ui` asks through the
// window request channel ("app_command") and tells the agent.
export function runAppCommand(payload: unknown): boolean {
  const command = readAppCommand(payload);
  if (!command) return false;
  if (command.kind === "new") void newTab(command.group, command.space);
  else if (command.kind === "focus") {
    if (ws.tabs.some((t) => t.id === command.tab)) void select(command.tab);
  } else if (command.kind === "settings") openSettings(pageOfRow(command.row), command.row);
  else return runPaletteCommand(command.command);
  return true;
}

let started = false;

export function startAppControl(): void {
  if (started) return;
  started = true;
  listen("app-command", runAppCommand);
  // The page keeps its own zoom: the window is never magnified.
  setMagnification(false).catch(() => {});
  applySettings();
  let before = uiSettings.values;
  uiSettings.onChange((values) => {
    const changed = changedKeys(before, values);
    before = values;
    if (changed.length === 0) return;
    applySettings(values);
    const zoom = values.zoom;
    if (changed.includes("zoom") && typeof zoom === "number") void zoomToFactor(zoom).catch(failed);
    void sendSettings();
  });
}
