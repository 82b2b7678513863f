// The SQL editor's text outlives the panel: opening another tool and coming
// back finds what the person typed. `wrote` is the last text the workspace
// put there itself (a table's read), which it may replace again.
export const editorDraft = $state({ text: "", wrote: "" });
