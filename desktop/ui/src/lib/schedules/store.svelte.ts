// The window's copy of the scheduled jobs, kept by the "schedules" event;
// the editor's draft, which an agent's proposal fills in; and the note of
// a job an agent saved, shown for a while with Open and Delete.
import { listen } from "../ipc";
import * as api from "../api/schedules";
import type { Job } from "../api/schedules";
import { paneView } from "../git/open.svelte";
import { draftOf, readJob, readJobs, type Draft } from "./model";

export const kSavedNoteMs = 8000;

export const jobs = $state({ list: [] as Job[], loaded: false });
export const editor = $state({ draft: null as Draft | null, asking: null as string | null });
export const savedNote = $state({ shown: null as { id: string; text: string } | null });

let started = false;
let hideTimer: ReturnType<typeof setTimeout> | null = null;

export function startSchedules(): void {
  if (started) return;
  started = true;
  listen("schedules", (p) => {
    jobs.list = readJobs(p);
    jobs.loaded = true;
  });
  listen("schedule-proposed", (p) => {
    const job = readJob(p);
    if (!job) return;
    editor.draft = draftOf(job);
    paneView.shown = "schedules";
  });
  listen("schedule-saved", (p) => {
    const o = p as { id?: unknown; text?: unknown } | null;
    if (!o || typeof o.id !== "string" || typeof o.text !== "string") return;
    savedNote.shown = { id: o.id, text: o.text };
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = setTimeout(() => (savedNote.shown = null), kSavedNoteMs);
  });
  api.schedules().then(
    (list) => {
      jobs.list = readJobs(list);
      jobs.loaded = true;
    },
    () => (jobs.loaded = true),
  );
}

// Opens the editor on the job (by id) in the schedules pane.
export function openJob(id: string): void {
  const job = jobs.list.find((j) => j.id === id);
  if (job) editor.draft = draftOf(job);
  paneView.shown = "schedules";
}

// Asks in the pane whether to delete the job.
export function askDelete(id: string): void {
  editor.asking = id;
  paneView.shown = "schedules";
}

export function dismissSavedNote(): void {
  savedNote.shown = null;
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = null;
}
