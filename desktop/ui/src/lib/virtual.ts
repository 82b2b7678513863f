// Which rows of a long list are in the DOM: the rows the viewport shows and
// a few either side, so a list of a million rows costs what a screenful does.

export type RowWindow = { start: number; end: number; top: number; height: number };

// Rows [start, end) are drawn, shifted down by `top`; `height` is the whole
// list's height, which keeps the scroll bar true.
export function rowWindow(scrollTop: number, viewport: number, rowHeight: number, total: number, overscan = 8): RowWindow {
  const height = total * rowHeight;
  if (total <= 0 || rowHeight <= 0) return { start: 0, end: 0, top: 0, height: Math.max(0, height) };
  // A position past the end (the list shrank) shows the last screenful.
  const first = Math.floor(Math.max(0, Math.min(scrollTop, height - viewport)) / rowHeight);
  const shown = Math.ceil(Math.max(0, viewport) / rowHeight) + 1;
  const start = Math.max(0, Math.min(first, total - 1) - overscan);
  const end = Math.min(total, first + shown + overscan);
  return { start, end, top: start * rowHeight, height };
}

// The scroll position that brings row `index` into view, or null when it is
// in view already.
export function scrollToRow(index: number, scrollTop: number, viewport: number, rowHeight: number): number | null {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewport) return top + rowHeight - viewport;
  return null;
}
