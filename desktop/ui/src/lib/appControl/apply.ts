// How the window's settings show: the theme, the text size, motion and the
// conversation's zoom as the page's root carries them, what changed between
// two sets of settings, and the body the backend keeps a copy of.
import type { SettingValue, UiSettings } from "./settings";

export type Desktop = "light" | "dark" | null;

export type Appearance = {
  // The root's data-theme; null leaves the web view's own guess.
  theme: string | null;
  fontSize: string;
  // "off" stops transitions and animations; null follows the desktop.
  motion: "off" | null;
  chatZoom: string;
};

const kFallbackFontSize = 14;

export function appearance(values: UiSettings, desktop: Desktop): Appearance {
  const mode = typeof values.mode === "string" ? values.mode : "system";
  const size = typeof values.fontSize === "number" ? values.fontSize : kFallbackFontSize;
  const chat = typeof values.chatZoom === "number" ? values.chatZoom : 1;
  return {
    theme: mode === "system" ? desktop : mode,
    fontSize: `${size}px`,
    motion: values.motion === "off" ? "off" : null,
    chatZoom: String(chat),
  };
}

// The keys whose values differ, in the order of `after`.
export function changedKeys(before: UiSettings, after: UiSettings): string[] {
  return Object.keys(after).filter((key) => !same(before[key], after[key]));
}

const same = (a: SettingValue | undefined, b: SettingValue | undefined) => a === b;

// One body carries every setting the backend reads: the window's own and
// the approval switches, so that sending one never resets the other.
export function syncBody(values: UiSettings, approvals: Record<string, unknown>): Record<string, unknown> {
  return { ...values, ...approvals };
}

// How Settings offers a setting: a choice among its values, or a field for
// the ones whose values are a form (an agent, a model, a key, a zoom).
export type Control = { kind: "choice"; values: string[] } | { kind: "field" };

export function controlOf(allowed: string[]): Control {
  const open = allowed.some((v) => v.includes("<") || v.includes("…"));
  return open ? { kind: "field" } : { kind: "choice", values: allowed };
}

// A stored value as Settings shows it; `null` (prefixKey) is "off".
export const shownValue = (value: SettingValue | undefined) =>
  value === null ? "off" : value === undefined ? "" : String(value);
