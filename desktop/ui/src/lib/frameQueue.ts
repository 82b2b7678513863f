// Holds streamed events until the next frame and applies them in one go,
// so twenty tabs streaming cost one render a frame, not one per piece of
// text. A hidden page gets no frames: a timer flushes then instead, so the
// queue never grows without end.

export type Schedule = (run: () => void) => () => void;

const kLateMs = 100;

// The next animation frame or, when frames stop, a moment later.
export const nextFrame: Schedule = (run) => {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, kLateMs);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

// The next frame at least `gapMs` after the previous run. Each change of
// the window is a whole frame to draw, which costs far more than applying
// the text, so streamed text is shown a few times a second, not at every
// frame; a run after a quiet spell still comes at the next frame.
export function pacedFrames(gapMs: number, frame: Schedule = nextFrame, now = () => performance.now()): Schedule {
  let last = -Infinity;
  return (run) => {
    let cancelFrame: (() => void) | null = null;
    const go = () => {
      cancelFrame = frame(() => {
        last = now();
        run();
      });
    };
    const wait = last + gapMs - now();
    if (wait <= 0) {
      go();
      return () => cancelFrame?.();
    }
    const timer = setTimeout(go, wait);
    return () => {
      clearTimeout(timer);
      cancelFrame?.();
    };
  };
}

export class FrameQueue<T> {
  private items: T[] = [];
  private cancel: (() => void) | null = null;

  constructor(
    private readonly apply: (items: T[]) => void,
    private readonly schedule: Schedule = nextFrame,
  ) {}

  push(item: T): void {
    this.items.push(item);
    this.cancel ??= this.schedule(() => {
      this.cancel = null;
      this.flush();
    });
  }

  // Applies what waits now: called before any change that must come after
  // the events already received.
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    if (this.items.length === 0) return;
    const items = this.items;
    this.items = [];
    this.apply(items);
  }

  get waiting(): number {
    return this.items.length;
  }
}
