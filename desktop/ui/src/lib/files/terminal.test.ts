import { describe, expect, it, vi } from "vitest";
import { gridSize, keyBytes, SizeNotices, TermScreen, WriteQueue } from "./terminal";

const screen = (...chunks: string[]) => {
  const s = new TermScreen();
  for (const c of chunks) s.write(c);
  return s.text();
};

describe("TermScreen", () => {
  it.each([
    ["plain lines", ["hello\r\nworld"], "hello\nworld"],
    ["a carriage return writes over", ["12345\rab"], "ab345"],
    ["backspace moves back", ["abc\b\bX"], "aXc"],
    ["colours are dropped", ["\x1b[1;32mgreen\x1b[0m ok"], "green ok"],
    ["a title string is dropped", ["\x1b]0;user@host: ~\x07$ "], "$ "],
    ["erase to the end of the line", ["abcdef\r\x1b[Kxy"], "xy"],
    ["clear screen", ["old\r\n\x1b[2Jnew"], "new"],
    ["an escape sequence split across chunks", ["a\x1b[3", "1mb\x1b", "[0mc"], "abc"],
    ["a title split across chunks", ["\x1b]0;ti", "tle\x07x"], "x"],
    ["tabs stop every 8", ["a\tb"], "a       b"],
  ])("%s", (_, chunks, want) => {
    expect(screen(...chunks)).toBe(want);
  });

  it("goes on at the next line at the width it was given", () => {
    const s = new TermScreen();
    s.cols = 4;
    s.write("abcdefghij");
    expect(s.text()).toBe("abcd\nefgh\nij");
    // A full line and a carriage return: the next text writes over it.
    s.write("\r\nwxyz\rW");
    expect(s.text()).toBe("abcd\nefgh\nij\nWxyz");
  });

  it("keeps a bounded scrollback", () => {
    const s = new TermScreen(3);
    s.write("1\r\n2\r\n3\r\n4\r\n5");
    expect(s.text()).toBe("3\n4\n5");
    s.write("!");
    expect(s.text()).toBe("3\n4\n5!");
  });
});

describe("keyBytes", () => {
  const k = (key: string, mods: Partial<KeyboardEvent> = {}) =>
    keyBytes({ key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods });
  it.each([
    ["a", {}, "a"],
    ["Enter", {}, "\r"],
    ["Backspace", {}, "\x7f"],
    ["ArrowUp", {}, "\x1b[A"],
    ["c", { ctrlKey: true }, "\x03"],
    ["d", { ctrlKey: true }, "\x04"],
    ["C", { ctrlKey: true, shiftKey: true }, null],
    ["V", { ctrlKey: true, shiftKey: true }, null],
    ["b", { altKey: true }, "\x1bb"],
    ["Shift", {}, null],
    ["F5", {}, null],
  ])("%s %o", (key, mods, want) => {
    expect(k(key, mods as Partial<KeyboardEvent>)).toBe(want);
  });
});

describe("terminal size", () => {
  it("fits whole cells, at least 2 by 1", () => {
    expect(gridSize(805, 490, 8, 20)).toEqual({ cols: 100, rows: 24 });
    expect(gridSize(0, 0, 8, 20)).toEqual({ cols: 2, rows: 1 });
    expect(gridSize(1e9, 1e9, 1, 1)).toEqual({ cols: 65535, rows: 65535 });
  });

  it("tells of a size only when it changed", () => {
    const n = new SizeNotices();
    expect(n.next({ cols: 80, rows: 24 })).toEqual({ cols: 80, rows: 24 });
    expect(n.next({ cols: 80, rows: 24 })).toBeNull();
    expect(n.next({ cols: 100, rows: 24 })).toEqual({ cols: 100, rows: 24 });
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
