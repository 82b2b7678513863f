// Whether the git view stands in the active tab's pane.
export const gitView = $state({ open: false });
