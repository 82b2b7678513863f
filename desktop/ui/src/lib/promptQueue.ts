// Messages for a tab that the window sends as the tab's next prompt, one at
// a time, once the tab is free: agents' messages ("tab-message") and the
// person's own prompts typed while the tab was busy.

import type { ImageAttachment } from "./api/types";

export type Queued = { text: string; replace: string | null; fromAgent: boolean; images?: ImageAttachment[] };

export type TabMessage = { id: string; text: string; replace: string | null; update: boolean };

export function readTabMessage(payload: unknown): TabMessage | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "string" || p.id === "" || typeof p.text !== "string") return null;
  return {
    id: p.id,
    text: p.text,
    replace: typeof p.replace === "string" ? p.replace : null,
    update: p.update === true,
  };
}

export class PromptQueues {
  private readonly queues = new Map<string, Queued[]>();
  private readonly paused = new Set<string>();
  // Paused by the person for a tab and the tabs it opened: only the
  // person's own prompt lifts it, so a child's report cannot start its
  // opener again.
  private readonly held = new Set<string>();

  queued(tab: string): readonly Queued[] {
    return this.queues.get(tab) ?? [];
  }

  isPaused(tab: string): boolean {
    return this.paused.has(tab);
  }

  // Stopping a turn pauses the tab's queue, so that the next message does
  // not start a turn the person just stopped.
  pause(tab: string): void {
    this.paused.add(tab);
  }

  resume(tab: string): void {
    this.paused.delete(tab);
    this.held.delete(tab);
  }

  hold(tab: string): void {
    this.paused.add(tab);
    this.held.add(tab);
  }

  addOwn(tab: string, text: string, images: ImageAttachment[] = []): void {
    this.list(tab).push({ text, replace: null, fromAgent: false, ...(images.length ? { images } : {}) });
  }

  receive(message: TabMessage): void {
    const queue = this.list(message.id);
    const same = message.replace === null ? -1 : queue.findIndex((q) => q.replace === message.replace);
    if (message.update && message.text === "") {
      if (same >= 0) queue.splice(same, 1);
      return;
    }
    if (!this.held.has(message.id)) this.paused.delete(message.id);
    if (same >= 0) {
      if (message.text === "") queue.splice(same, 1);
      else queue[same].text = message.text;
      return;
    }
    if (message.update || (message.replace !== null && message.text === "")) return;
    queue.push({ text: message.text, replace: message.replace, fromAgent: true });
  }

  // The message to send now, taken off the queue, when the tab can take it.
  take(tab: string, tabCanTakeAPrompt: boolean): Queued | null {
    if (!tabCanTakeAPrompt || this.paused.has(tab)) return null;
    const queue = this.queues.get(tab);
    const next = queue?.shift() ?? null;
    if (queue && queue.length === 0) this.queues.delete(tab);
    return next;
  }

  // Forgets the tab's queue and answers the tags of the channel prompts in
  // it, which the backend is told were never sent.
  forget(tab: string): string[] {
    const dropped = channelTags(this.queued(tab));
    this.queues.delete(tab);
    this.paused.delete(tab);
    this.held.delete(tab);
    return dropped;
  }

  private list(tab: string): Queued[] {
    let queue = this.queues.get(tab);
    if (!queue) {
      queue = [];
      this.queues.set(tab, queue);
    }
    return queue;
  }
}

// Channel prompts are queued under "mention:" and their item's tag.
export function channelTags(queue: readonly Queued[]): string[] {
  const prefix = "mention:";
  return queue.flatMap((q) =>
    q.fromAgent && q.replace !== null && q.replace.startsWith(prefix) && q.replace.length > prefix.length
      ? [q.replace.slice(prefix.length)]
      : [],
  );
}
