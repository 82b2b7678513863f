// What stands in the active tab's pane instead of its conversation: its
// git view, its review, its checks, its pull request, the discussions or the
// channels, or none.
export const paneView = $state({ shown: null as null | "git" | "review" | "discussions" | "checks" | "github" | "channels" });

export function togglePane(view: "git" | "review" | "discussions" | "checks" | "github" | "channels"): void {
  paneView.shown = paneView.shown === view ? null : view;
}
