// The window's copy of the discussions, newest first: loaded once at start,
// then kept by the "discussion" events. Discussions that were running when
// the app last quit go on once the window is up.
import { listen } from "../ipc";
import * as api from "../api/discussions";
import type { Discussion } from "../api/discussions";
import { readDiscussion, upsertDiscussion } from "./model";

export const talks = $state({ list: [] as Discussion[], error: null as string | null });

let started = false;

export function startDiscussions(): void {
  if (started) return;
  started = true;
  listen("discussion", (p) => {
    const d = readDiscussion(p);
    if (d) talks.list = upsertDiscussion(talks.list, d);
  });
  api.discussions().then(
    (list) => {
      // Events that came meanwhile are newer than the list.
      let merged = Array.isArray(list) ? list.filter((d) => readDiscussion(d) !== null) : [];
      for (const d of talks.list) merged = upsertDiscussion(merged, d);
      talks.list = merged;
    },
    (err) => (talks.error = String(err)),
  );
  api.discussionsResume().catch(() => {});
}
