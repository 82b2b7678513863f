// A terminal's screen as plain text lines, what keys send to it, and the
// size it is told of. No terminal emulator library is at hand offline, so
// this keeps to what a shell prompt and line output need: text, carriage
// return, line feed, backspace, tab, erase-line and clear-screen; every
// other escape sequence is dropped rather than shown.

export const kScrollback = 5000;

export class TermScreen {
  lines: string[] = [""];
  row = 0;
  col = 0;
  // The width the shell was told of: text goes on at the next line there,
  // as line editors expect of a terminal.
  cols = 80;
  // An escape sequence cut by the end of a chunk waits for the rest.
  private pending = "";

  constructor(private readonly limit = kScrollback) {}

  write(chunk: string): void {
    let text = this.pending + chunk;
    this.pending = "";
    let at = 0;
    const plain = /[\x00-\x1f\x7f]/g;
    while (at < text.length) {
      plain.lastIndex = at;
      const m = plain.exec(text);
      const stop = m ? m.index : text.length;
      if (stop > at) this.put(text.slice(at, stop));
      if (!m) break;
      at = this.control(text, stop);
      if (at < 0) {
        this.pending = text.slice(stop);
        break;
      }
    }
    this.trim();
  }

  // Handles the control at `at`; the position after it, or -1 when it is
  // an escape sequence that the text does not finish.
  private control(text: string, at: number): number {
    const c = text[at];
    switch (c) {
      case "\r":
        this.col = 0;
        return at + 1;
      case "\n":
        this.newLine();
        return at + 1;
      case "\b":
        this.col = Math.max(0, this.col - 1);
        return at + 1;
      case "\t":
        this.put(" ".repeat(8 - (this.col % 8)));
        return at + 1;
      case "\x1b":
        return this.escape(text, at);
      default:
        return at + 1;
    }
  }

  private escape(text: string, at: number): number {
    if (at + 1 >= text.length) return -1;
    const kind = text[at + 1];
    if (kind === "[") {
      let end = at + 2;
      while (end < text.length && !/[\x40-\x7e]/.test(text[end])) end++;
      if (end >= text.length) return -1;
      this.csi(text.slice(at + 2, end), text[end]);
      return end + 1;
    }
    if (kind === "]" || kind === "P" || kind === "_") {
      // Titles and other strings end with BEL or ESC \.
      for (let end = at + 2; end < text.length; end++) {
        if (text[end] === "\x07") return end + 1;
        if (text[end] === "\x1b" && end + 1 < text.length && text[end + 1] === "\\") return end + 2;
      }
      return -1;
    }
    if (kind === "(" || kind === ")") return at + 2 < text.length ? at + 3 : -1;
    return at + 2;
  }

  private csi(params: string, final: string): void {
    const line = this.lines[this.row];
    if (final === "K") {
      const mode = params === "" ? 0 : Number(params);
      if (mode === 0) this.lines[this.row] = line.slice(0, this.col);
      else if (mode === 2) this.lines[this.row] = "";
    } else if (final === "J" && (params === "2" || params === "3")) {
      this.lines = [""];
      this.row = 0;
      this.col = 0;
    } else if (final === "C") {
      this.col += Math.max(1, Number(params) || 1);
    } else if (final === "D") {
      this.col = Math.max(0, this.col - Math.max(1, Number(params) || 1));
    }
  }

  private newLine(): void {
    this.row++;
    this.col = 0;
    if (this.row >= this.lines.length) this.lines.push("");
  }

  // A full line wraps only when more text comes, so a carriage return right
  // at the edge stays on the line.
  private put(text: string): void {
    let run = text;
    while (run.length > 0) {
      if (this.col >= this.cols) this.newLine();
      const part = run.slice(0, this.cols - this.col);
      run = run.slice(part.length);
      const line = this.lines[this.row];
      const padded = line.length < this.col ? line + " ".repeat(this.col - line.length) : line;
      this.lines[this.row] = padded.slice(0, this.col) + part + padded.slice(this.col + part.length);
      this.col += part.length;
    }
  }

  private trim(): void {
    const over = this.lines.length - this.limit;
    if (over > 0) {
      this.lines.splice(0, over);
      this.row -= over;
    }
  }

  text(): string {
    return this.lines.join("\n");
  }
}

// What a key pressed in the terminal sends to the shell, or null when the
// key is the window's (or nothing a terminal takes).
export function keyBytes(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "metaKey" | "shiftKey">): string | null {
  if (e.metaKey) return null;
  const named: Record<string, string> = {
    Enter: "\r",
    Backspace: "\x7f",
    Tab: "\t",
    Escape: "\x1b",
    ArrowUp: "\x1b[A",
    ArrowDown: "\x1b[B",
    ArrowRight: "\x1b[C",
    ArrowLeft: "\x1b[D",
    Home: "\x1b[H",
    End: "\x1b[F",
    Delete: "\x1b[3~",
    PageUp: "\x1b[5~",
    PageDown: "\x1b[6~",
  };
  if (e.key in named) return e.altKey ? "\x1b" + named[e.key] : named[e.key];
  if (e.key.length !== 1) return null;
  if (e.ctrlKey) {
    // Ctrl+Shift keys are the window's (copy and paste among them).
    if (e.shiftKey) return null;
    const code = e.key.toUpperCase().charCodeAt(0);
    if (code >= 0x40 && code <= 0x5f) return String.fromCharCode(code & 0x1f);
    if (e.key === " ") return "\x00";
    return null;
  }
  return e.altKey ? "\x1b" + e.key : e.key;
}

export type TermSize = { cols: number; rows: number };

// The cells that fit in a box of `width` by `height` pixels.
export function gridSize(width: number, height: number, cellWidth: number, cellHeight: number): TermSize {
  const fit = (px: number, cell: number, least: number) =>
    cell > 0 ? Math.min(65535, Math.max(least, Math.floor(px / cell))) : least;
  return { cols: fit(width, cellWidth, 2), rows: fit(height, cellHeight, 1) };
}

// The backend hears of a size only when it changed.
export class SizeNotices {
  private last: TermSize | null = null;
  next(size: TermSize): TermSize | null {
    if (this.last && this.last.cols === size.cols && this.last.rows === size.rows) return null;
    this.last = size;
    return size;
  }
}

// Keystrokes reach the shell in the order typed: each write is a request of
// its own, and requests in flight together may land in any order, so one
// write is in flight at a time and what is typed meanwhile goes in the next.
export class WriteQueue {
  private waiting = "";
  private busy = false;

  constructor(
    private readonly send: (data: string) => Promise<unknown>,
    private readonly failed: (err: unknown) => void = () => {},
  ) {}

  push(data: string): void {
    this.waiting += data;
    if (!this.busy) void this.drain();
  }

  private async drain(): Promise<void> {
    this.busy = true;
    while (this.waiting !== "") {
      const data = this.waiting;
      this.waiting = "";
      try {
        await this.send(data);
      } catch (err) {
        this.failed(err);
      }
    }
    this.busy = false;
  }
}
