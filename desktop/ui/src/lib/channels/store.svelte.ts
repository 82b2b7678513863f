// The window's copy of the channels: listed once, then kept by the
// "channel" events.
import { listen } from "../ipc";
import * as api from "../api/channels";
import type { Channel } from "../api/channels";
import { readChannel, upsertChannel } from "./model";

export const rooms = $state({ list: [] as Channel[], error: null as string | null });

let started = false;

export function startChannels(): void {
  if (started) return;
  started = true;
  listen("channel", (p) => noteChannel(p));
  api.channels().then(
    (list) => {
      // Events that came meanwhile are newer than the list.
      let merged: Channel[] = [];
      for (const p of Array.isArray(list) ? list : []) {
        const c = readChannel(p);
        if (c) merged = upsertChannel(merged, c);
      }
      for (const c of rooms.list) merged = upsertChannel(merged, c);
      rooms.list = merged;
    },
    (err) => (rooms.error = String(err)),
  );
}

// A record a command answered, or an event's.
export function noteChannel(payload: unknown): void {
  const c = readChannel(payload);
  if (c) rooms.list = upsertChannel(rooms.list, c);
}
