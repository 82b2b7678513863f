// The front-end's one door to the backend. Commands go out as POST requests
// to the ipc scheme; events come in as batches that the window shell hands
// to a global hook once per main-loop turn.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

type Delivered = { event: string; payload: unknown };

declare global {
  interface Window {
    __TRELVIN_EVENTS__?: (batch: Delivered[]) => void;
    __TRELVIN_PENDING__?: Delivered[];
  }
}

const IPC_BASE = "ipc://localhost/";
const listeners = new Map<string, Set<EventHandler>>();

export class IpcError extends Error {}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(IPC_BASE + encodeURIComponent(command), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (!response.ok) throw new IpcError(text);
  return (text === "" ? null : JSON.parse(text)) as T;
}

export function listen(event: string, handler: EventHandler): Unlisten {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(handler);
    if (current.size === 0) listeners.delete(event);
  };
}

// One listener's failure must not keep the rest of the batch from the others.
export function deliver(batch: Delivered[]): void {
  for (const { event, payload } of batch) {
    const set = listeners.get(event);
    if (!set) continue;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`listener of ${event} failed`, err);
      }
    }
  }
}

// Batches that arrived before this module ran wait in a queue on window.
export function installEventHook(target: Window = window): void {
  target.__TRELVIN_EVENTS__ = deliver;
  const pending = target.__TRELVIN_PENDING__;
  delete target.__TRELVIN_PENDING__;
  if (pending && pending.length > 0) deliver(pending);
}
