// Messages for a tab that the window sends as the tab's next prompt, one at
// a time, once the tab is free: agents' messages ("tab-message") and the
// person's own prompts typed while the tab was busy.

import type { ImageAttachment } from "./api/types";

// `note`: what the window showed when the person queued it, decided then
// and sent after the text.
export type Queued = { text: string; replace: string | null; fromAgent: boolean; images?: ImageAttachment[]; note?: string };

// The prompt as it is sent: the text, then its note.
export function promptText(queued: Queued): string {
  return queued.text + (queued.note ?? "");
}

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
  // Counts the changes to the queued messages, so a keeper writes only after one.
  changes = 0;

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

  addOwn(tab: string, text: string, images: ImageAttachment[] = [], note = ""): void {
    this.changes++;
    this.list(tab).push({
      text,
      replace: null,
      fromAgent: false,
      ...(images.length ? { images } : {}),
      ...(note ? { note } : {}),
    });
  }

  receive(message: TabMessage): void {
    this.changes++;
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
    if (next) this.changes++;
    if (queue && queue.length === 0) this.queues.delete(tab);
    return next;
  }

  // Forgets the tab's queue and answers the tags of the channel prompts in
  // it, which the backend is told were never sent.
  forget(tab: string): string[] {
    const dropped = channelTags(this.queued(tab));
    this.changes++;
    this.queues.delete(tab);
    this.paused.delete(tab);
    this.held.delete(tab);
    return dropped;
  }

  // The tabs with messages waiting, each with its queue.
  entries(): [string, readonly Queued[]][] {
    return [...this.queues].filter(([, q]) => q.length > 0);
  }

  // A queue kept from the last run goes ahead of anything queued since.
  restore(tab: string, kept: readonly Queued[]): void {
    if (kept.length === 0) return;
    this.changes++;
    this.queues.set(tab, [...kept, ...this.queued(tab)]);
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

// The queues kept across a restart, each under what names its tab in the
// next run too: its stored conversation, else its agent's name.
export type KeptQueue = { chat: number | null; name: string; queue: Queued[] };

const kKeptTabs = 100;
const kKeptPerTab = 200;

function readQueued(value: unknown): Queued | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.text !== "string") return null;
  const images = Array.isArray(v.images)
    ? v.images.filter(
        (i): i is ImageAttachment =>
          typeof i === "object" && i !== null && typeof i.media_type === "string" && typeof i.data === "string",
      )
    : [];
  return {
    text: v.text,
    replace: typeof v.replace === "string" ? v.replace : null,
    fromAgent: v.fromAgent === true,
    ...(images.length ? { images: images.map((i) => ({ media_type: i.media_type, data: i.data })) } : {}),
    ...(typeof v.note === "string" && v.note !== "" ? { note: v.note } : {}),
  };
}

// What the window kept, read as data: odd entries are left out.
export function readKeptQueues(raw: string | null): KeptQueue[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: KeptQueue[] = [];
  for (const entry of parsed.slice(0, kKeptTabs)) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.name !== "string" || !Array.isArray(e.queue)) continue;
    const queue = e.queue.slice(0, kKeptPerTab).map(readQueued).filter((q): q is Queued => q !== null);
    if (queue.length === 0) continue;
    out.push({ chat: typeof e.chat === "number" && Number.isInteger(e.chat) ? e.chat : null, name: e.name, queue });
  }
  return out;
}

// Which open tab a kept queue belongs to, if one is open.
export function keptTab<T extends { id: string; saved_id?: number | null; agent_name: string }>(
  kept: KeptQueue,
  tabs: readonly T[],
): T | undefined {
  return (kept.chat !== null ? tabs.find((t) => t.saved_id === kept.chat) : undefined) ?? tabs.find((t) => t.agent_name === kept.name);
}
