// The window's copy of the channels and mention threads: listed once, then
// kept by the "channel" and "mention" events.
import { listen } from "../ipc";
import * as api from "../api/channels";
import type { Channel, MentionThread } from "../api/channels";
import { readChannel, upsertChannel } from "./model";
import { readThread, upsertThread } from "./mentions";

export const rooms = $state({ list: [] as Channel[], error: null as string | null });
export const threads = $state({ list: [] as MentionThread[] });

let started = false;

// The listed records, then those that events brought meanwhile: they are
// newer than the list.
function merged<T>(listed: unknown, seen: readonly T[], read: (p: unknown) => T | null, upsert: (l: readonly T[], x: T) => T[]): T[] {
  let out: T[] = [];
  for (const p of Array.isArray(listed) ? listed : []) {
    const x = read(p);
    if (x) out = upsert(out, x);
  }
  for (const x of seen) out = upsert(out, x);
  return out;
}

export function startChannels(): void {
  if (started) return;
  started = true;
  listen("channel", (p) => noteChannel(p));
  listen("mention", (p) => noteThread(p));
  api.channels().then(
    (list) => (rooms.list = merged(list, rooms.list, readChannel, upsertChannel)),
    (err) => (rooms.error = String(err)),
  );
  api.mentionThreads().then(
    (list) => (threads.list = merged(list, threads.list, readThread, upsertThread)),
    () => {},
  );
}

// A record a command answered, or an event's.
export function noteChannel(payload: unknown): void {
  const c = readChannel(payload);
  if (c) rooms.list = upsertChannel(rooms.list, c);
}

export function noteThread(payload: unknown): void {
  const t = readThread(payload);
  if (t) threads.list = upsertThread(threads.list, t);
}
