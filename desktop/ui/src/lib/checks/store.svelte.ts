// The window's copy of every tab's check and cross-review: listed once,
// then kept by the "check" and "cross-review" events.
import { listen } from "../ipc";
import * as api from "../api/checks";
import type { CheckView, CrossReview } from "../api/checks";
import { mergeByTab, readCheckView, readCrossReview } from "./model";

export const shipped = $state({ checks: {} as Record<string, CheckView>, cross: {} as Record<string, CrossReview> });

let started = false;

export function startChecks(): void {
  if (started) return;
  started = true;
  listen("check", (p) => {
    const v = readCheckView(p);
    if (v) shipped.checks = { ...shipped.checks, [v.tab]: v };
  });
  listen("cross-review", (p) => {
    const r = readCrossReview(p);
    if (r) shipped.cross = { ...shipped.cross, [r.tab]: r };
  });
  api.checks().then(
    (list) => (shipped.checks = mergeByTab(Array.isArray(list) ? list : [], readCheckView, shipped.checks)),
    () => {},
  );
  api.crossReviews().then(
    (list) => (shipped.cross = mergeByTab(Array.isArray(list) ? list : [], readCrossReview, shipped.cross)),
    () => {},
  );
}

// What a run command answered is the newest record until an event says more.
export function noteCrossReview(record: unknown): void {
  const r = readCrossReview(record);
  if (r) shipped.cross = { ...shipped.cross, [r.tab]: r };
}
