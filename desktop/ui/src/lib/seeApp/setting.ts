// The window setting lookingAt: whether a message that points at the
// screen carries the looking-at note. On unless the person turned it off.

export const kLookingAt = {
  key: "lookingAt",
  label: "Agents see what you see",
  buttons: ["Off", "On"] as const,
  hint:
    "A message that points at the screen (“what’s this error?”) carries a short note of what the window shows: " +
    "the view, the open file or query, errors and banners. Secrets are left out. Off: agents can still look when " +
    "they need to.",
};

const kStoredKey = "trelvin.lookingAt";

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

// Only a stored "off" turns it off; anything else, or no storage, is on.
export function readLookingAt(storage: Storage | null): boolean {
  try {
    return storage?.getItem(kStoredKey) !== "off";
  } catch {
    return true;
  }
}

export function writeLookingAt(storage: Storage | null, on: boolean): void {
  try {
    storage?.setItem(kStoredKey, on ? "on" : "off");
  } catch {
    // Kept for this page all the same by whoever holds the value.
  }
}
