// What a refused prompt leaves behind. A refusal before the turn (the
// backend never echoed the prompt) keeps the text for the person to send
// again; a turn that ran and failed already says so in the conversation.
// Either way its failure is shown once.
import type { ImageAttachment } from "./api/types";
import type { Conversation } from "./conversation";

export type Unsent = { text: string; images: ImageAttachment[]; reason: string | null };

const kNotSent = "Not sent: ";

// `seen` is the place in the whole conversation where the prompt's items start.
export function afterRefusal(
  conv: Conversation,
  seen: number,
  text: string,
  images: ImageAttachment[],
  error: string,
): { unsent: Unsent | null; notice: string | null } {
  const since = conv.items.slice(Math.max(0, seen - conv.base));
  const reason = error.startsWith(kNotSent) ? error.slice(kNotSent.length) : error;
  const shown = since.some((i) => i.kind === "notice" && i.tone === "error" && (i.text === error || i.text === reason));
  if (since.some((i) => i.kind === "user")) return { unsent: null, notice: shown ? null : error };
  return { unsent: { text, images, reason: shown ? null : reason }, notice: null };
}

// The answer to a refused prompt and the backend's "failed" event for the
// same failure can reach the window in either order. What the refusal
// showed first is remembered, so the event that follows adds nothing new.
export class ShownFailures {
  private readonly shown = new Map<string, string>();

  note(tab: string, words: string): void {
    this.shown.set(tab, words);
  }

  forget(tab: string): void {
    this.shown.delete(tab);
  }

  // Whether a "failed" event says what the refusal already showed; it
  // answers once, since a later failure with the same words is a new one.
  repeats(tab: string, message: string): boolean {
    if (this.shown.get(tab) !== message) return false;
    this.shown.delete(tab);
    return true;
  }
}
