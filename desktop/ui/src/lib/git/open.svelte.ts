// What stands in the active tab's pane instead of its conversation: its
// git view, its review, its discussions or its checks, or none.
export const paneView = $state({ shown: null as null | "git" | "review" | "discussions" | "checks" });

export function togglePane(view: "git" | "review" | "discussions" | "checks"): void {
  paneView.shown = paneView.shown === view ? null : view;
}
