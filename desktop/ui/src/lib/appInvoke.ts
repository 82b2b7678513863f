// The main window's side of the backend's requests: an "app-invoke" names a
// command and its argument; the window runs its own handler of that name or
// else invokes the command as its own controls would, and answers with
// "app-invoke-result" {id, ok, result | error}.
import { emitToBackend, listen, type Unlisten } from "./ipc";
import { invokeByName, invokeByNameAnswering } from "./api/app";
import type { Item, Conversation } from "./conversation";
import { cadRenderHandler } from "./cad/handler";

export const INVOKE_EVENT = "app-invoke";
export const RESULT_EVENT = "app-invoke-result";

// `undefined` (not a promise) means "nothing here": the command of that
// name answers instead.
export type WindowHandler = (args: Record<string, unknown>) => unknown;
export type Handlers = Map<string, WindowHandler>;

export type Answer = { id: number; ok: true; result: unknown } | { id: number; ok: false; error: string };

export type Transport = {
  emit: (event: string, payload: unknown) => Promise<void>;
  invokeByName: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  // The command called so that its outcome is the answer to request `id`,
  // which the backend then has: nothing is left to emit.
  invokeAnswering?: (command: string, args: Record<string, unknown>, id: number) => Promise<void>;
};

// Only the backend listens for the answers: sent to it alone, they never
// come back to this page as deliveries nobody here awaits.
const kDefaultTransport: Transport = { emit: emitToBackend, invokeByName };
// The window's own: a command's outcome goes to the backend as the answer
// in the same call.
const kWindowTransport: Transport = { ...kDefaultTransport, invokeAnswering: invokeByNameAnswering };

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "object" && err !== null && typeof (err as { message?: unknown }).message === "string")
    return (err as { message: string }).message;
  return String(err);
}

// What the window answers to one request; null for a payload that is no
// request (nobody could be answered), or when the command's own call
// answered it.
export async function answerRequest(
  request: unknown,
  handlers: Handlers,
  transport: Transport = kDefaultTransport,
): Promise<Answer | null> {
  if (typeof request !== "object" || request === null) return null;
  const { id, cmd, args } = request as { id?: unknown; cmd?: unknown; args?: unknown };
  if (typeof id !== "number" || typeof cmd !== "string") return null;
  const argument = (args ?? {}) as Record<string, unknown>;
  try {
    const handler = handlers.get(cmd);
    let given: unknown = handler ? handler(argument) : undefined;
    if (given === undefined) {
      if (transport.invokeAnswering) {
        await transport.invokeAnswering(cmd, argument, id);
        return null;
      }
      given = transport.invokeByName(cmd, argument);
    }
    const result = await given;
    return { id, ok: true, result: result ?? null };
  } catch (err) {
    return { id, ok: false, error: failureText(err) };
  }
}

// Listens for the page's life; the answer of each request is emitted as
// soon as it is known, whatever order they finish in.
export function startAppInvoke(handlers: Handlers, transport: Transport = kWindowTransport): Unlisten {
  return listen(INVOKE_EVENT, (payload) => {
    void answerRequest(payload, handlers, transport).then((answer) => {
      if (answer) return transport.emit(RESULT_EVENT, answer);
    }).catch((err) => console.error("could not answer the backend's request", err));
  });
}

// The transcript of a tab as the window holds it.
// `partial`: the window has let the conversation's earliest turns go.
export type HeldTranscript = { items: Item[]; savedId: number | null; streaming: number; partial?: boolean };
export type TranscriptOf = (session: string) => HeldTranscript | null;

// The item being streamed: the last one while a turn runs and it is the
// agent's text or thinking; -1 otherwise.
export function heldTranscript(conv: Conversation, savedId: number | null): HeldTranscript {
  const last = conv.items.length - 1;
  const tail = conv.items[last];
  const streaming = conv.turn === "working" && tail && (tail.kind === "assistant" || tail.kind === "thinking") ? last : -1;
  return { items: conv.items, savedId, streaming, partial: conv.dropped > 0 };
}

export const MAX_HISTORY_CHARS = 700_000;

// Drops the oldest eighth (rounded up) while the items' JSON text is over
// the limit and more than one item is left; gives the items kept and how
// many were dropped.
export function trimmedItems(items: unknown[], limit = MAX_HISTORY_CHARS): { items: unknown[]; dropped: number } {
  const sizes = items.map((item) => JSON.stringify(item ?? null).length);
  // "[" and "]", the items and the commas between them.
  let total = 2 + sizes.reduce((a, b) => a + b, 0) + Math.max(sizes.length - 1, 0);
  let start = 0;
  while (total > limit && items.length - start > 1) {
    const drop = Math.ceil((items.length - start) / 8);
    for (let i = start; i < start + drop; i++) total -= sizes[i] + 1;
    start += drop;
  }
  return { items: items.slice(start), dropped: start };
}

// The web page's history comes from the window's own copy when it has one.
export function sessionHistoryHandler(transcriptOf: TranscriptOf): WindowHandler {
  return (args) => {
    if (args.origin !== "web" || typeof args.session !== "string") return undefined;
    const held = transcriptOf(args.session);
    // A copy missing its earliest turns would shorten the history: the
    // stored conversation answers instead.
    if (!held || held.items.length === 0 || held.partial) return undefined;
    const { items, dropped } = trimmedItems(JSON.parse(JSON.stringify(held.items)));
    const streaming = held.streaming >= dropped ? held.streaming - dropped : -1;
    return Promise.resolve({ messages: [], saved_id: held.savedId, times: [], items, streaming });
  };
}

export const SETTINGS_IMPORT_REFUSAL =
  "Only the person applies a settings import, with Apply in its sheet. Open it with ui settings.import.";

// `more`: the handlers of the window's other parts ("see_app", app control's);
// `cadReview`: whether the CAD & BIM add-on is switched on.
export function windowHandlers(
  transcriptOf: TranscriptOf,
  more: [string, WindowHandler][] = [],
  cadReview: () => boolean = () => false,
): Handlers {
  return new Map<string, WindowHandler>([
    ...more,
    ["session_history", sessionHistoryHandler(transcriptOf)],
    ["cad_render", cadRenderHandler(cadReview)],
    [
      "settings_import_apply",
      () => {
        throw new Error(SETTINGS_IMPORT_REFUSAL);
      },
    ],
  ]);
}
