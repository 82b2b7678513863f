// What the terminal view keeps of its own beside the emulator: which keys
// stay the window's, the size the shell is told of, the order of writes and
// the acknowledgements of what the emulator has drawn.

export const kScrollback = 5000;

// Ctrl+Shift keys are the window's, not the shell's: Ctrl+Shift+C copies
// the selection, the others go on to the window's bindings.
export function windowKey(e: Pick<KeyboardEvent, "type" | "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">): "copy" | "window" | null {
  if (e.metaKey) return "window";
  if (!e.ctrlKey || !e.shiftKey) return null;
  if (e.type === "keydown" && !e.altKey && e.key.toLowerCase() === "c") return "copy";
  return "window";
}

export type TermSize = { cols: number; rows: number };

// The size a fit proposes, made one the backend takes (whole cells, 2 by 1
// at least, 16 bits at most); none while the screen has no room (hidden).
export function fitSize(proposed: { cols: number; rows: number } | undefined): TermSize | null {
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return null;
  if (proposed.cols <= 0 || proposed.rows <= 0) return null;
  const clamp = (n: number, least: number) => Math.min(65535, Math.max(least, Math.floor(n)));
  return { cols: clamp(proposed.cols, 2), rows: clamp(proposed.rows, 1) };
}

// The backend hears of a fitted size only when it changed.
export class SizeNotices {
  private last: TermSize | null = null;
  next(proposed: { cols: number; rows: number } | undefined): TermSize | null {
    const size = fitSize(proposed);
    if (!size) return null;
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

// The backend sends a terminal's output no further than a window ahead of
// what the emulator has drawn, so what it drew goes back, counted in the
// units of the strings it got: one acknowledgement in flight at a time, with
// what is drawn meanwhile gathered into the next.
export class AckQueue {
  private drawn = 0;
  private busy = false;

  constructor(private readonly send: (count: number) => Promise<unknown>) {}

  written(count: number): void {
    this.drawn += count;
    if (!this.busy) void this.drain();
  }

  private async drain(): Promise<void> {
    this.busy = true;
    while (this.drawn > 0) {
      const count = this.drawn;
      this.drawn = 0;
      try {
        await this.send(count);
      } catch {
        // The terminal has gone; nothing waits on its acknowledgements.
      }
    }
    this.busy = false;
  }
}
