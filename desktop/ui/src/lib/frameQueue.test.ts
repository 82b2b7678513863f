import { afterEach, describe, expect, it, vi } from "vitest";
import { FrameQueue, pacedFrames, type Schedule } from "./frameQueue";

// Frames come when the test says so.
function frames() {
  const due: (() => void)[] = [];
  const schedule: Schedule = (run) => {
    let live = true;
    due.push(() => live && run());
    return () => (live = false);
  };
  return { schedule, tick: () => due.splice(0).forEach((f) => f()), pending: () => due.length };
}

describe("the frame queue", () => {
  it("applies everything of a frame at once, in order, and asks for one frame only", () => {
    const f = frames();
    const applied: number[][] = [];
    const q = new FrameQueue<number>((items) => applied.push(items), f.schedule);
    for (let i = 0; i < 50; i++) q.push(i);
    expect(applied).toEqual([]);
    expect(f.pending()).toBe(1);
    f.tick();
    expect(applied).toEqual([Array.from({ length: 50 }, (_, i) => i)]);
    q.push(50);
    f.tick();
    expect(applied[1]).toEqual([50]);
  });

  it("a flush applies at once and the frame it asked for then does nothing", () => {
    const f = frames();
    const applied: string[][] = [];
    const q = new FrameQueue<string>((items) => applied.push(items), f.schedule);
    q.push("a");
    q.flush();
    q.flush();
    f.tick();
    expect(applied).toEqual([["a"]]);
    q.push("b");
    expect(f.pending()).toBe(1);
    f.tick();
    expect(applied).toEqual([["a"], ["b"]]);
  });
});

describe("paced frames", () => {
  afterEach(() => vi.useRealTimers());

  it("holds a run that comes within the gap until the gap is over, then waits for a frame", () => {
    vi.useFakeTimers();
    const f = frames();
    const applied: number[][] = [];
    const q = new FrameQueue<number>((items) => applied.push(items), pacedFrames(50, f.schedule, () => Date.now()));
    q.push(1);
    f.tick();
    expect(applied).toEqual([[1]]);
    vi.advanceTimersByTime(10);
    q.push(2);
    q.push(3);
    f.tick();
    expect(applied).toHaveLength(1);
    vi.advanceTimersByTime(39);
    f.tick();
    expect(applied).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(applied).toHaveLength(1);
    f.tick();
    expect(applied).toEqual([[1], [2, 3]]);
    // After a quiet spell the next piece goes at the next frame.
    vi.advanceTimersByTime(500);
    q.push(4);
    f.tick();
    expect(applied).toEqual([[1], [2, 3], [4]]);
  });

  it("a flush inside the gap applies at once and nothing runs twice", () => {
    vi.useFakeTimers();
    const f = frames();
    const applied: string[][] = [];
    const q = new FrameQueue<string>((items) => applied.push(items), pacedFrames(50, f.schedule, () => Date.now()));
    q.push("a");
    f.tick();
    q.push("b");
    q.flush();
    vi.advanceTimersByTime(100);
    f.tick();
    expect(applied).toEqual([["a"], ["b"]]);
    expect(q.waiting).toBe(0);
  });
});
