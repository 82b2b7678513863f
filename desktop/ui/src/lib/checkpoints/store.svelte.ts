// The window's copy of the checkpoint list, read again at each
// "checkpoint-event", and the restore the person is being asked about.
import { listen } from "../ipc";
import * as api from "../api/checkpoints";
import type { Checkpoint } from "../api/checkpoints";
import { readCheckpoints } from "./model";
import { Coalesced } from "../coalesced";

export const kept = $state({ list: [] as Checkpoint[], loaded: false });
// The checkpoint a restore waits on the person's answer for.
export const restoring = $state({ asked: null as Checkpoint | null });

// Clearing sends an event per checkpoint: one read runs at a time, and the
// events that come meanwhile ask for one more.
const reader = new Coalesced(async () => {
  const list = await api.checkpoints().catch(() => null);
  if (list === null) return;
  kept.list = readCheckpoints(list);
  kept.loaded = true;
});

let started = false;

export function startCheckpoints(): void {
  if (started) return;
  started = true;
  listen("checkpoint-event", () => reader.poke());
  reader.poke();
}

export const rereadCheckpoints = () => reader.poke();
