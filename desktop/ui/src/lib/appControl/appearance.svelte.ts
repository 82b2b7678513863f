// The window's settings applied to the page as they change: the theme (the
// desktop's light or dark when it follows the system), the text size,
// motion and the conversation's zoom.
import { appearance, type Desktop } from "./apply";
import { uiSettings } from "./page.svelte";
import type { UiSettings } from "./settings";
import { playAnimations } from "../api/notes";

let desktop: Desktop = null;

// The settings as the views read them, kept current with the store.
export const shownSettings = $state({ values: uiSettings.values });
uiSettings.onChange((values) => void (shownSettings.values = values));

function applyTo(root: HTMLElement, values: UiSettings): void {
  const look = appearance(values, desktop);
  if (look.theme === null) delete root.dataset.theme;
  else root.dataset.theme = look.theme;
  root.style.fontSize = look.fontSize;
  if (look.motion === null) delete root.dataset.motion;
  else root.dataset.motion = look.motion;
  root.style.setProperty("--chat-zoom", look.chatZoom);
}

// Whether animations play, as last told to the backend.
let animations: boolean | null = null;
const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

function tellAnimations(values: UiSettings): void {
  const on = appearance(values, desktop).motion !== "off" && !reducedMotion();
  if (on === animations) return;
  animations = on;
  playAnimations(on).catch(() => {});
}

export function applySettings(values: UiSettings = uiSettings.values): void {
  if (typeof document === "undefined") return;
  applyTo(document.documentElement, values);
  tellAnimations(values);
}

// The system's own ask for less motion counts as it changes.
if (typeof matchMedia === "function")
  matchMedia("(prefers-reduced-motion: reduce)").addEventListener?.("change", () => tellAnimations(uiSettings.values));

// What the desktop reports; it shows only while the theme follows it.
export function noteDesktopTheme(value: unknown): void {
  if (value !== "light" && value !== "dark") return;
  desktop = value;
  applySettings();
}
