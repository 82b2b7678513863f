// The window's copy of the sub-agent list, read again at each
// "subagent-event" (which carries nothing).
import { listen } from "../ipc";
import * as api from "../api/subagents";
import { Coalesced } from "../coalesced";

export const runs = $state({ list: [] as unknown[], loaded: false, version: 0 });

const reader = new Coalesced(async () => {
  const list = await api.subagents().catch(() => null);
  if (list === null) return;
  runs.list = Array.isArray(list) ? list : [];
  runs.loaded = true;
  runs.version++;
});

let started = false;

export function startSubagents(): void {
  if (started) return;
  started = true;
  listen("subagent-event", () => reader.poke());
  reader.poke();
}
