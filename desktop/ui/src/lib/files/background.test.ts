import { describe, expect, it } from "vitest";
import { applyJob, kEndedKept, readBackgroundEvent, tookText, type AppJob } from "./background";

const job = (id: number, state: AppJob["state"], extra: Partial<AppJob> = {}): AppJob => ({
  id,
  label: `job ${id}`,
  state,
  ms: state === "running" ? null : 1500,
  error: null,
  stoppable: false,
  ...extra,
});

describe("the app's background jobs from their events", () => {
  it("reads the event's five keys and refuses what is not a job", () => {
    expect(readBackgroundEvent({ id: 3, label: "Checking ada: make", state: "failed", ms: 1500, error: "exit 2" })).toEqual({
      id: 3,
      label: "Checking ada: make",
      state: "failed",
      ms: 1500,
      error: "exit 2",
      stoppable: false,
    });
    expect(readBackgroundEvent({ id: 3, label: "x", state: "running", ms: null, error: null })?.ms).toBeNull();
    // Only a job that says so offers a Stop.
    expect(readBackgroundEvent({ id: 5, label: "x", state: "running", ms: null, error: null, stoppable: true })?.stoppable).toBe(true);
    expect(readBackgroundEvent({ id: 5, label: "x", state: "running", ms: null, error: null, stoppable: "yes" })?.stoppable).toBe(false);
    // A job whose work was stopped under it ends so.
    expect(readBackgroundEvent({ id: 4, label: "x", state: "stopped", ms: 20, error: null })?.state).toBe("stopped");
    for (const bad of [null, "x", { id: "3", label: "x", state: "done" }, { id: 1.5, label: "x", state: "done" }, { id: 1, label: "x", state: "paused" }])
      expect(readBackgroundEvent(bad)).toBeNull();
  });

  it("a job's end replaces its start; the newest job comes first", () => {
    let jobs = applyJob([], job(1, "running"));
    jobs = applyJob(jobs, job(2, "running"));
    jobs = applyJob(jobs, job(1, "done"));
    expect(jobs.map((j) => [j.id, j.state])).toEqual([
      [2, "running"],
      [1, "done"],
    ]);
  });

  it("an end without its start is listed; a late start never revives an ended job", () => {
    let jobs = applyJob([], job(4, "failed", { error: "no" }));
    jobs = applyJob(jobs, job(4, "running"));
    expect(jobs).toEqual([job(4, "failed", { error: "no" })]);
  });

  it("keeps every running job and only the newest ended ones", () => {
    let jobs = applyJob([], job(1, "running"));
    for (let id = 2; id <= kEndedKept + 5; id++) jobs = applyJob(jobs, job(id, "done"));
    expect(jobs).toHaveLength(kEndedKept + 1);
    expect(jobs.at(-1)).toEqual(job(1, "running"));
    expect(jobs.some((j) => j.id === 2)).toBe(false);
  });

  it.each([
    [null, ""],
    [250, "250 ms"],
    [1500, "2s"],
    [125000, "2m 5s"],
  ])("%s ms reads %s", (ms, shown) => expect(tookText(ms)).toBe(shown));
});
