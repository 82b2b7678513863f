// The app's background jobs, gathered from the start of the window so the
// jobs panel shows a job that began before it was opened.
import { listen } from "../ipc";
import { applyJob, readBackgroundEvent, type AppJob } from "./background";

export const appJobs = $state({ list: [] as AppJob[] });

let started = false;

export function startAppJobs(): void {
  if (started) return;
  started = true;
  listen("background", (p) => {
    const job = readBackgroundEvent(p);
    if (job) appJobs.list = applyJob(appJobs.list, job);
  });
}
