// What stands in the active tab's pane instead of its conversation: its
// git view, its review, its checks, its pull request, the discussions, the
// channels, its checkpoints or its sub-agents, or none.
export const paneView = $state({ shown: null as null | "git" | "review" | "discussions" | "checks" | "github" | "channels" | "checkpoints" | "subagents" });

export function togglePane(view: "git" | "review" | "discussions" | "checks" | "github" | "channels" | "checkpoints" | "subagents"): void {
  paneView.shown = paneView.shown === view ? null : view;
}
