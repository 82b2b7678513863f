// What stands in the active tab's pane instead of its conversation: its
// git view, its review, its checks, its pull request, the discussions, the
// channels, the usage, the audit log, its checkpoints, its sub-agents or its
// skills, the notes, or none.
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
export const paneView = $state({ shown: null as null | PaneView });

export function togglePane(view: PaneView): void {
  paneView.shown = paneView.shown === view ? null : view;
}
