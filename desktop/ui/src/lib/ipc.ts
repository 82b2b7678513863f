// The front-end's one door to the backend. Commands go out as POST requests
// to the ipc scheme, carrying the key the shell gives the application's own
// top frame; an answer is the command's JSON value (an ArrayBuffer when the
// command answers raw bytes), a refusal its error text.
// Events come in as batches that the window shell hands to a global hook once
// per main-loop turn; a page sends events of its own through the event plugin.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;
export type InvokeOptions = { headers?: Record<string, string> };

type Delivered = { event: string; payload: unknown };

declare global {
  interface Window {
    __TRELVIN_EVENTS__?: (batch: Delivered[]) => void;
    __TRELVIN_PENDING__?: Delivered[];
    __TRELVIN_IPC_KEY__?: string;
  }
}

const IPC_BASE = "ipc://localhost/";
const KEY_HEADER = "Trelvin-Ipc-Key";
// The backend refuses a body over this many bytes; one certainly over it is
// refused here with the backend's own text, before the engine copies it
// into the application's memory.
export const MAX_BODY_BYTES = 128 * 1048576;
const BODY_TOO_LARGE = "A call's body is limited to 128 MiB.";
const listeners = new Map<string, Set<EventHandler>>();

function isBytes(args: InvokeArgs): args is ArrayBuffer | Uint8Array {
  return args instanceof ArrayBuffer || args instanceof Uint8Array;
}

// Resolves with the command's value; rejects with its error text (a string),
// exactly as the backend gave it.
export async function invoke<T = unknown>(
  command: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const headers: Record<string, string> = { ...options.headers };
  headers[KEY_HEADER] = (globalThis as Partial<Window>).__TRELVIN_IPC_KEY__ ?? "";
  let body: BodyInit;
  if (isBytes(args)) {
    headers["Content-Type"] = "application/octet-stream";
    body = args;
  } else {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(args);
  }
  // A string's UTF-8 form is never shorter than its UTF-16 length.
  const length = typeof body === "string" ? body.length : (body as ArrayBuffer | Uint8Array).byteLength;
  if (length > MAX_BODY_BYTES) throw BODY_TOO_LARGE;
  const response = await fetch(IPC_BASE + encodeURIComponent(command), { method: "POST", headers, body });
  if (response.ok && response.headers?.get("Content-Type")?.startsWith("application/octet-stream"))
    return (await response.arrayBuffer()) as T;
  const text = await response.text();
  let value: unknown = null;
  if (text !== "") {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (!response.ok) throw typeof value === "string" ? value : text;
  return value as T;
}

// To every window's listeners and the backend's.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

// To the listeners of the window labelled `target` and the backend's.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

// To the backend's listeners alone: no window is labelled "", so no page is
// handed the event back (each delivery is a script run in the page).
export function emitToBackend(event: string, payload?: unknown): Promise<void> {
  return emitTo("", event, payload);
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
