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
