import { describe, expect, it, vi } from "vitest";
import { AckQueue, fitSize, SizeNotices, windowKey, WriteQueue } from "./terminal";

describe("windowKey", () => {
  const k = (key: string, mods: Partial<KeyboardEvent> = {}) =>
    windowKey({ type: "keydown", key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods });
  it.each([
    ["a", {}, null],
    ["c", { ctrlKey: true }, null],
    ["Enter", {}, null],
    ["C", { ctrlKey: true, shiftKey: true }, "copy"],
    ["c", { ctrlKey: true, shiftKey: true, type: "keyup" }, "window"],
    ["V", { ctrlKey: true, shiftKey: true }, "window"],
    ["T", { ctrlKey: true, shiftKey: true }, "window"],
    ["c", { metaKey: true }, "window"],
  ])("%s %o", (key, mods, want) => {
    expect(k(key, mods as Partial<KeyboardEvent>)).toBe(want);
  });
});

describe("terminal size", () => {
  it.each([
    ["whole cells", { cols: 100.7, rows: 24.2 }, { cols: 100, rows: 24 }],
    ["at least 2 by 1", { cols: 1, rows: 0.5 }, { cols: 2, rows: 1 }],
    ["16 bits at most", { cols: 1e9, rows: 1e9 }, { cols: 65535, rows: 65535 }],
    ["no room: nothing", { cols: 0, rows: 24 }, null],
    ["hidden: nothing", undefined, null],
    ["not a number: nothing", { cols: NaN, rows: 24 }, null],
  ])("%s", (_, proposed, want) => {
    expect(fitSize(proposed)).toEqual(want);
  });

  it("tells the shell of a size once per change, never of none", () => {
    const n = new SizeNotices();
    const told = [
      { cols: 80.5, rows: 24 },
      { cols: 80, rows: 24.9 },
      undefined,
      { cols: 0, rows: 0 },
      { cols: 100, rows: 24 },
      { cols: 80, rows: 24 },
    ].map((p) => n.next(p));
    expect(told).toEqual([{ cols: 80, rows: 24 }, null, null, null, { cols: 100, rows: 24 }, { cols: 80, rows: 24 }]);
  });
});

describe("WriteQueue", () => {
  it("sends one write at a time, in order, gathering what is typed meanwhile", async () => {
    const sent: string[] = [];
    const answers: (() => void)[] = [];
    const q = new WriteQueue((data) => {
      sent.push(data);
      return new Promise<void>((resolve) => answers.push(resolve));
    });
    q.push("l");
    q.push("s");
    q.push("\r");
    expect(sent).toEqual(["l"]);
    answers.shift()!();
    await vi.waitFor(() => expect(sent).toEqual(["l", "s\r"]));
    answers.shift()!();
    await Promise.resolve();
    q.push("x");
    await vi.waitFor(() => expect(sent).toEqual(["l", "s\r", "x"]));
  });

  it("goes on after a failed write and reports it", async () => {
    const sent: string[] = [];
    const failures: unknown[] = [];
    const q = new WriteQueue(async (data) => {
      sent.push(data);
      if (data === "a") throw "That terminal is closed.";
    }, (err) => failures.push(err));
    q.push("a");
    q.push("b");
    await vi.waitFor(() => expect(sent).toEqual(["a", "b"]));
    expect(failures).toEqual(["That terminal is closed."]);
  });
});

describe("AckQueue", () => {
  it("acknowledges every unit drawn, one call at a time, gathering what is drawn meanwhile", async () => {
    const sent: number[] = [];
    const answers: (() => void)[] = [];
    const q = new AckQueue((count) => {
      sent.push(count);
      return new Promise<void>((resolve) => answers.push(resolve));
    });
    q.written(5);
    q.written(7);
    q.written(1);
    expect(sent).toEqual([5]);
    answers.shift()!();
    await vi.waitFor(() => expect(sent).toEqual([5, 8]));
    answers.shift()!();
    await Promise.resolve();
    q.written(3);
    await vi.waitFor(() => expect(sent).toEqual([5, 8, 3]));
  });

  it("goes on after a refused acknowledgement, losing no count", async () => {
    const sent: number[] = [];
    let refuse = true;
    const q = new AckQueue(async (count) => {
      sent.push(count);
      if (refuse) {
        refuse = false;
        q.written(4);
        throw "That terminal is closed.";
      }
    });
    q.written(2);
    await vi.waitFor(() => expect(sent).toEqual([2, 4]));
    q.written(6);
    await vi.waitFor(() => expect(sent).toEqual([2, 4, 6]));
  });
});
