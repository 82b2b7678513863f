// The window's copy of the workflow runs: listed once, then kept by
// "workflow-run" events, applied once a frame so a burst costs one render;
// the trust cards waiting for the person, from "workflow-trust" and from a
// start's "untrusted" answer; and the last sentence a start answered per tab.
import { listen } from "../../ipc";
import { FrameQueue } from "../../frameQueue";
import * as api from "../../api/workflowRuns";
import type { Run, RunAction } from "../../api/workflowRuns";
import { mergeBurst, mergeRun, readRun, readStart, readTrust, type TrustCard } from "./model";

// Each field is replaced whole, never changed in place: kept raw, so a
// run's copy is not wrapped anew at every event.
class Runs {
  list = $state.raw<Run[]>([]);
  cards = $state.raw<TrustCard[]>([]);
  said = $state.raw<Record<string, string>>({});
}
export const runs = new Runs();

// Only the newest copy of each run in a burst is applied.
const events = new FrameQueue<Run>((items) => (runs.list = mergeBurst(runs.list, items)));

let started = false;

// Every change of a run is sent as an event, in order, but a command's answer
// travels apart and can arrive after the events of later changes: the answer
// stands only when no event of its run came while the call was out.
let eventSeq = 0;
const lastEventOf = new Map<string, number>();

export function startWorkflowRuns(): void {
  if (started) return;
  started = true;
  listen("workflow-run", (p) => {
    const r = readRun(p);
    if (!r) return;
    lastEventOf.set(r.id, ++eventSeq);
    events.push(r);
  });
  listen("workflow-trust", (p) => {
    const card = readTrust(p);
    if (card) showCard(card);
  });
  api.workflowRuns(null).then(
    (list) => {
      events.flush();
      let merged = runs.list;
      for (const r of Array.isArray(list) ? list : []) {
        const read = readRun(r);
        // An event newer than the list keeps its copy.
        if (read && !merged.some((m) => m.id === read.id)) merged = mergeRun(merged, read);
      }
      runs.list = merged;
    },
    () => {},
  );
}

function showCard(card: TrustCard): void {
  runs.cards = [...runs.cards.filter((c) => !(c.session === card.session && c.id === card.id)), card];
}

export function dismissCard(card: TrustCard): void {
  runs.cards = runs.cards.filter((c) => c !== card);
}

// What a command answered is the newest copy until an event says more;
// `sentAt` is the event count when the call went out.
export function noteRun(record: unknown, sentAt: number): void {
  const r = readRun(record);
  if (!r) return;
  if ((lastEventOf.get(r.id) ?? 0) > sentAt) return;
  events.flush();
  runs.list = mergeRun(runs.list, r);
}

// Starts workflow `workflowId` in `tab`; `reviewed` is the hash of the
// commands the person approved on the card. An untrusted answer shows the
// card, a sentence is kept for the tab's view.
export async function startWorkflow(tab: string, workflowId: string, note = "", reviewed: string | null = null): Promise<void> {
  const { [tab]: _, ...rest } = runs.said;
  runs.said = rest;
  const sent = eventSeq;
  const answer = readStart(await api.workflowStart(tab, workflowId, note, reviewed), tab, workflowId);
  if (answer.kind === "started") noteRun(answer.run, sent);
  else if (answer.kind === "untrusted") showCard(answer.card);
  else runs.said = { ...runs.said, [tab]: answer.message };
}

// A refused start keeps the card; a changed workflow's fresh card replaces it.
export async function startReviewed(card: TrustCard): Promise<void> {
  await startWorkflow(card.session, card.id, "", card.hash);
  dismissCard(card);
}

export async function act(run: string, action: RunAction, note: string | null): Promise<void> {
  const sent = eventSeq;
  noteRun(await api.workflowAct(run, action, note), sent);
}

export async function resume(run: string, from: number): Promise<void> {
  const sent = eventSeq;
  noteRun(await api.workflowResume(run, from), sent);
}
