// The reader's colouring, done in a worker started with the first file shown.
// One file is coloured at a time: a newer request ends the older one's work.
let worker: Worker | null = null;
let pending: { id: number; done: (lines: string[] | null) => void } | null = null;
let next = 0;

function settle(lines: string[] | null): void {
  const p = pending;
  pending = null;
  p?.done(lines);
}

function start(): Worker {
  const w = new Worker(new URL("./colour.worker.ts", import.meta.url), { type: "module" });
  w.onmessage = (e: MessageEvent<{ id: number; lines: string[] | null }>) => {
    if (pending && e.data.id === pending.id) settle(e.data.lines);
  };
  w.onerror = () => settle(null);
  return w;
}

// The lines of `text` as markup, or null when they cannot be coloured.
export function colourFile(text: string, language: string): Promise<string[] | null> {
  if (pending && worker) {
    worker.terminate();
    worker = null;
    settle(null);
  }
  worker ??= start();
  const id = ++next;
  return new Promise((done) => {
    pending = { id, done };
    worker!.postMessage({ id, text, language });
  });
}
