// The one small interface through which each part of the window tells the
// description what it shows: a view its details and its area, the side
// editor its file, the needs-you list its items. A part provides a reader
// while it is on screen and releases it when it goes.
import type { FileState, ViewDetails } from "./describe";
import { errorsIn, lineAt } from "./collect";
import { ViewTracker } from "./tracker";

// The window's one view tracker, fed by the views and the editors.
export const tracker = new ViewTracker();

export { lineAt };

export type ViewReading = ViewDetails & { area?: Element | null };
export type ViewSnapshot = ViewDetails & { errors: string[] };

const views = new Map<string, () => ViewReading>();
// What a view showed when it went, for the "Just before" line.
const lastSeen = new Map<string, ViewSnapshot>();
let sideEditor: (() => FileState | null) | null = null;
let needsOf: ((tab: string) => string[]) | null = null;

function snapshotOf(read: () => ViewReading): ViewSnapshot {
  const { area, ...details } = read();
  return { ...details, errors: errorsIn(area) };
}

export function provideView(view: string, read: () => ViewReading): () => void {
  views.set(view, read);
  return () => {
    if (views.get(view) !== read) return;
    try {
      lastSeen.set(view, snapshotOf(read));
    } catch {
      lastSeen.delete(view);
    }
    views.delete(view);
  };
}

// The view's state now when it is there, else as it was when it went.
export function viewSnapshot(view: string): ViewSnapshot {
  const read = views.get(view);
  if (read) return snapshotOf(read);
  return lastSeen.get(view) ?? { errors: [] };
}

export function viewDetails(view: string): ViewDetails {
  const read = views.get(view);
  if (!read) return {};
  const { area: _, ...details } = read();
  return details;
}

export function provideSideEditor(read: () => FileState | null): () => void {
  sideEditor = read;
  return () => {
    if (sideEditor === read) sideEditor = null;
  };
}

export function sideEditorFile(): FileState | null {
  return sideEditor?.() ?? null;
}

export function provideNeeds(read: (tab: string) => string[]): () => void {
  needsOf = read;
  return () => {
    if (needsOf === read) needsOf = null;
  };
}

export function needsFor(tab: string): string[] {
  return needsOf?.(tab) ?? [];
}
