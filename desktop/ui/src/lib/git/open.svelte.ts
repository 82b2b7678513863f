// What stands in the active tab's pane instead of its conversation: its
// git view or its review, or neither.
export const paneView = $state({ shown: null as null | "git" | "review" | "discussions" });

export function togglePane(view: "git" | "review" | "discussions"): void {
  paneView.shown = paneView.shown === view ? null : view;
}
