// What the backend must tell the person once in a run (a state file set
// aside, settings that could not be used, history not being saved): the
// window shows each notice until the person dismisses it. Notices come both
// from the list read at load and from "person-notice" events, which may
// overlap: a key is shown once.
import type { PersonNotice } from "./api/types";

export const kDismissedKey = "trelvin.dismissedNotices";

// The keys dismissed in this run; a reload of the page keeps them.
export function readDismissed(storage: Pick<Storage, "getItem"> | undefined): Set<string> {
  try {
    const raw = storage?.getItem(kDismissedKey);
    const keys: unknown = raw ? JSON.parse(raw) : [];
    return new Set(Array.isArray(keys) ? keys.filter((k): k is string => typeof k === "string") : []);
  } catch {
    return new Set();
  }
}

export function isNotice(value: unknown): value is PersonNotice {
  if (typeof value !== "object" || value === null) return false;
  const n = value as Record<string, unknown>;
  return typeof n.key === "string" && typeof n.text === "string" && (n.path === null || typeof n.path === "string");
}

// The notices to show, oldest first: new keys join, known or dismissed ones
// are ignored.
// A notice that replaces another (a fault that has passed) takes its place.
export function addNotices(shown: PersonNotice[], incoming: unknown[], dismissed: Set<string>): PersonNotice[] {
  let out = [...shown];
  for (const n of incoming) {
    if (!isNotice(n)) continue;
    if (typeof n.replaces === "string") {
      const replaced = n.replaces;
      out = out.filter((s) => s.key !== replaced && s.key !== n.key);
    }
    if (dismissed.has(n.key) || out.some((s) => s.key === n.key)) continue;
    out.push(n);
  }
  return out;
}

// A text file (config.toml, a state file, one set aside) opens in the
// person's own program; anything else (a database) is shown in its folder.
export function fileAction(path: string): "open" | "reveal" {
  return /\.(toml|json|txt|log|md)(\.unreadable-[\d-]+)?$/i.test(path) ? "open" : "reveal";
}
