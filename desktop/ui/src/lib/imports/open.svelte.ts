// The import links the app was opened with, taken once the page has loaded
// and again whenever more arrive, each opened as its flow: the worktrees
// import in a folder tab's GitHub view, the MCP import in the settings.
import { listen } from "../ipc";
import { takeOpenedLinks } from "../api/app";
import { refreshTabs, select, ui, ws } from "../app.svelte";
import { paneView } from "../git/open.svelte";
import { openSettings } from "../settings/open.svelte";
import { importFlows, unknownFlowText, type ImportFlow } from "./links";

// What a flow's view takes up when it shows, and clears: a view opened
// later does not take an old ask again.
export const importAsk = $state({ mcp: false, worktrees: null as { folder: string | null } | null });

async function open(flow: ImportFlow): Promise<void> {
  if (flow.flow === "mcp") {
    openSettings("mcp");
    importAsk.mcp = true;
  } else if (flow.flow === "worktrees") {
    if (!ws.tabs.some((t) => t.path)) await refreshTabs();
    const active = ws.tabs.find((t) => t.id === ws.active && t.path);
    const tab = active ?? ws.tabs.find((t) => t.path);
    if (!tab) {
      ui.error = "Open a folder in a tab first: the import of worktrees shows in its GitHub view.";
      return;
    }
    if (tab.id !== ws.active) await select(tab.id);
    paneView.shown = "github";
    importAsk.worktrees = { folder: flow.folder };
  } else {
    ui.error = unknownFlowText(flow.name);
  }
}

async function take(): Promise<void> {
  try {
    for (const flow of importFlows(await takeOpenedLinks())) await open(flow);
  } catch (err) {
    ui.error = String(err);
  }
}

let started = false;

export function startImportLinks(): void {
  if (started) return;
  started = true;
  listen("links-opened", () => void take());
  void take();
}
