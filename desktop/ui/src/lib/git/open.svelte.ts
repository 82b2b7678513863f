// What stands in a tab's pane instead of its conversation: its git view,
// its review, its checks, its pull request, the discussions, the channels,
// the usage, the audit log, its checkpoints, its sub-agents or its skills,
// the notes, or none. Each tab keeps its own: a new tab opens on its chat.
export type PaneView =
  | "git"
  | "review"
  | "discussions"
  | "checks"
  | "github"
  | "channels"
  | "usage"
  | "audit"
  | "checkpoints"
  | "subagents"
  | "schedules"
  | "workflows"
  | "skills"
  | "notes"
  | "workflow-run";

let activeTab: () => string | null = () => null;
const byTab = $state<Record<string, PaneView>>({});

// The views follow the tab on screen, which the workspace names.
export function paneViewsFollow(active: () => string | null): void {
  activeTab = active;
}

// The tab on screen's view; a view chosen with no tab on screen is not kept.
export const paneView = {
  get shown(): PaneView | null {
    const tab = activeTab();
    return tab === null ? null : (byTab[tab] ?? null);
  },
  set shown(view: PaneView | null) {
    const tab = activeTab();
    if (tab === null) return;
    if (view === null) delete byTab[tab];
    else byTab[tab] = view;
  },
};

export function togglePane(view: PaneView): void {
  paneView.shown = paneView.shown === view ? null : view;
}

// A closed tab's view is let go.
export function forgetPaneView(tab: string): void {
  delete byTab[tab];
}
