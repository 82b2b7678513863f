import { describe, expect, it } from "vitest";
import type { Schedule } from "./frameQueue";
import { TaskReader, readTasks, tasksOf, type Task } from "./tasks";

const task = (id: string, session: string, status = "pending", subject = `do ${id}`) => ({
  id,
  session,
  subject,
  status,
  created_ms: 1,
});

describe("the tabs' task lists", () => {
  it("gives each tab its own tasks in the list's order and drops records that do not read", () => {
    const all = readTasks([
      task("t_1", "a", "completed"),
      task("t_2", "b"),
      task("t_3", "a", "in_progress"),
      task("t_4", "a", "blocked"),
      { id: "t_5", session: "a", subject: 7, status: "pending" },
      null,
      task("t_6", "a"),
    ]);
    expect(tasksOf(all, "a").map((t) => [t.id, t.status])).toEqual([
      ["t_1", "completed"],
      ["t_3", "in_progress"],
      ["t_6", "pending"],
    ]);
    expect(tasksOf(all, "b").map((t) => t.id)).toEqual(["t_2"]);
    expect(tasksOf(all, "c")).toEqual([]);
    expect(readTasks({ tasks: [] })).toEqual([]);
  });

  it("leaves out the tasks of a tab's earlier turns", () => {
    const all = readTasks([task("t_1", "a"), task("t_2", "a"), task("t_3", "b"), task("t_4", "a")]);
    expect(tasksOf(all, "a", ["t_1", "t_2"]).map((t) => t.id)).toEqual(["t_4"]);
    expect(tasksOf(all, "b", ["t_1", "t_2"]).map((t) => t.id)).toEqual(["t_3"]);
  });
});

// Frames and answers come when the test says so.
function harness() {
  const frames: (() => void)[] = [];
  const schedule: Schedule = (run) => {
    frames.push(run);
    return () => {};
  };
  const answers: ((v: unknown) => void)[] = [];
  const seen: Task[][] = [];
  const reader = new TaskReader(
    () => new Promise((resolve) => answers.push(resolve)),
    (tasks) => seen.push(tasks),
    () => {},
    schedule,
  );
  const tick = () => frames.splice(0).forEach((f) => f());
  const answer = async (v: unknown) => {
    answers.shift()!(v);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { reader, frames, answers, seen, tick, answer };
}

describe("reading the list again on task events", () => {
  it("reads once a frame however many events came, and once more for events during a read", async () => {
    const h = harness();
    for (let i = 0; i < 30; i++) h.reader.poke();
    expect(h.frames.length).toBe(1);
    h.tick();
    expect(h.answers.length).toBe(1);
    // Events while the read is out: no second read at once, one after it.
    h.reader.poke();
    h.reader.poke();
    h.tick();
    expect(h.answers.length).toBe(1);
    await h.answer([task("t_1", "a")]);
    expect(h.seen.map((s) => s.map((t) => t.id))).toEqual([["t_1"]]);
    expect(h.frames.length).toBe(1);
    h.tick();
    await h.answer([task("t_1", "a", "completed"), task("t_2", "a")]);
    expect(h.seen.at(-1)!.map((t) => t.status)).toEqual(["completed", "pending"]);
    expect(h.frames.length).toBe(0);
  });
});
