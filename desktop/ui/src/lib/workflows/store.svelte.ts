// The active tab's workflows, read when the tab changes and again at each
// "workflows" event (a save, delete or import anywhere).
import { listen } from "../ipc";
import * as api from "../api/workflowDefs";
import type { Workflow } from "../api/workflowDefs";
import { Coalesced } from "../coalesced";

export const listed = $state({ tab: null as string | null, list: [] as Workflow[], loaded: false });

const reader = new Coalesced(async () => {
  const tab = listed.tab;
  if (tab === null) return;
  const list = await api.workflows(tab).catch(() => null);
  if (list === null || listed.tab !== tab) return;
  listed.list = Array.isArray(list) ? list : [];
  listed.loaded = true;
});

let started = false;

export function showWorkflowsOf(tab: string): void {
  if (!started) {
    started = true;
    listen("workflows", () => reader.poke());
  }
  if (listed.tab !== tab) {
    listed.tab = tab;
    listed.list = [];
    listed.loaded = false;
  }
  reader.poke();
}
