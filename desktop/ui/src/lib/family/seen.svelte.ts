// The person's own marks on what agents put to them: questions dismissed
// and flags acknowledged, kept by the page across restarts.
import { SvelteSet } from "svelte/reactivity";

function kept(name: string): SvelteSet<string> {
  let keys: string[] = [];
  try {
    const raw = JSON.parse(localStorage.getItem(name) ?? "[]");
    if (Array.isArray(raw)) keys = raw.filter((k): k is string => typeof k === "string");
  } catch {
    // A store that cannot be read starts empty.
  }
  return new SvelteSet(keys);
}

function save(name: string, set: ReadonlySet<string>): void {
  try {
    localStorage.setItem(name, JSON.stringify([...set]));
  } catch {
    // Without storage the marks last until the window closes.
  }
}

const kDismissed = "trelvin.asks.dismissed";
const kSeen = "trelvin.flags.seen";

export const dismissedAsks = kept(kDismissed);
export const seenFlags = kept(kSeen);

export function dismissAsk(key: string): void {
  dismissedAsks.add(key);
  save(kDismissed, dismissedAsks);
}

export function markFlag(key: string, seen: boolean): void {
  if (seen) seenFlags.add(key);
  else seenFlags.delete(key);
  save(kSeen, seenFlags);
}
