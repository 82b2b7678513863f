// The bindings in force, read from the person's file at start and again
// whenever the window gets the focus back (the file is edited in another
// program), and the window's zoom.
import * as view from "../api/view";
import { KeyBindings, defaultsText } from "./bindings";
import { kZoomKey, storedZoom, zoomStep, zoomText } from "./zoom";

export const keys = $state({
  bindings: new KeyBindings(),
  // Why the person's file could not be read; the defaults apply meanwhile.
  error: null as string | null,
  zoom: 1,
  // Shown for a moment after the zoom changes.
  zoomNote: null as string | null,
  fullScreen: false,
});

export async function loadBindings(): Promise<void> {
  try {
    keys.bindings = new KeyBindings(await view.keybindings());
    keys.error = null;
  } catch (err) {
    keys.bindings = new KeyBindings();
    keys.error = String(err);
  }
}

let started = false;
export function startBindings(): void {
  if (started) return;
  started = true;
  void loadBindings();
  window.addEventListener("focus", () => void loadBindings());
  void restoreZoom();
}

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

// The zoom of the last run, applied without its note.
async function restoreZoom(): Promise<void> {
  const factor = storedZoom(storage()?.getItem(kZoomKey) ?? null);
  if (factor === null || factor === 1) return;
  try {
    await view.setZoom(factor);
    keys.zoom = factor;
  } catch {
    // The window stays at its own zoom; a later step says why.
  }
}

// The file opens in the person's editor, written with the defaults first
// when it does not exist yet.
export const editBindings = () => view.openKeybindings(defaultsText());

let noteTimer: ReturnType<typeof setTimeout> | undefined;

// Taken at once, so that a quick second press steps on from this one.
async function zoomTo(factor: number): Promise<void> {
  const before = keys.zoom;
  keys.zoom = factor;
  // Kept before the window answers, so a quit straight after keeps it too.
  storage()?.setItem(kZoomKey, String(factor));
  try {
    await view.setZoom(factor);
  } catch (err) {
    keys.zoom = before;
    storage()?.setItem(kZoomKey, String(before));
    throw err;
  }
  keys.zoomNote = zoomText(factor);
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => (keys.zoomNote = null), 1200);
}

export const zoomToFactor = (factor: number) => zoomTo(factor);
export const zoomIn = () => zoomTo(zoomStep(keys.zoom, true));
export const zoomOut = () => zoomTo(zoomStep(keys.zoom, false));
export const zoomReset = () => zoomTo(1);

export async function fullScreen(): Promise<void> {
  keys.fullScreen = await view.toggleFullscreen();
}
