// A tab's conversation as the window shows it, built from the "agent-event"
// stream. Events change the state in place (the view's state is deeply
// reactive), so a streamed piece of text touches one item, not the list.
import { withoutLookingAt } from "./seeApp/lookingAt";

export type ToolResult = { content: string; isError: boolean; data: unknown; shots: string[] };

export type Item =
  | { kind: "user"; text: string; origin: string | null; pictures?: string[] }
  | { kind: "assistant"; text: string }
  | { kind: "thinking"; text: string }
  // `ended`: the call's turn ended before its result came; a later turn's
  // work does not make it running again.
  | {
      kind: "tool";
      id: string;
      name: string;
      input: unknown;
      result: ToolResult | null;
      toolKind?: string;
      ended?: "stopped" | "ended";
    }
  | { kind: "notice"; text: string; tone: "info" | "refused" | "error" }
  | { kind: "verified"; command: string; ok: boolean; output: string }
  // An ask or flag call the backend saw the tab's agent make: the card is
  // drawn from it, whatever the agent program titled the call.
  | { kind: "ask" | "flag"; id: string; input: unknown };

// "stopped": the person stopped the turn and it has ended.
export type TurnState = "idle" | "working" | "done" | "failed" | "stopped";

export type Conversation = {
  // The newest part of the conversation; `base` is the place of its first
  // item in the whole, which names items (an ask's card) for as long as
  // the tab is open.
  items: Item[];
  base: number;
  // Prompts of earlier turns no longer held here: their turns are read
  // back from the tab's stored conversation when the person asks for them.
  dropped: number;
  turn: TurnState;
  usage: { input: number; output: number };
  context: { used: number; size: number } | null;
  // A stop was asked for the running turn and it has not ended yet.
  stopping: boolean;
  // The pictures of the prompt sent last, as data URLs, until its echo shows them.
  sending?: string[];
};

export function newConversation(): Conversation {
  return { items: [], base: 0, dropped: 0, turn: "idle", usage: { input: 0, output: 0 }, context: null, stopping: false };
}

type Payload = Record<string, unknown>;

const text = (p: Payload, key = "text"): string => (typeof p[key] === "string" ? (p[key] as string) : "");
const count = (p: Payload, key: string): number =>
  typeof p[key] === "number" && Number.isFinite(p[key]) && (p[key] as number) >= 0 ? (p[key] as number) : 0;

function last(conv: Conversation): Item | undefined {
  return conv.items[conv.items.length - 1];
}

function appendStreamed(conv: Conversation, kind: "assistant" | "thinking", piece: string): void {
  const tail = last(conv);
  if (tail && tail.kind === kind) tail.text += piece;
  else conv.items.push({ kind, text: piece });
}

function findTool(conv: Conversation, id: string): Extract<Item, { kind: "tool" }> | undefined {
  for (let i = conv.items.length - 1; i >= 0; i--) {
    const item = conv.items[i];
    if (item.kind === "tool" && item.id === id) return item;
  }
  return undefined;
}

// A prompt has gone out; the backend echoes it as a "prompt" event naming
// where it came from (the sending window's label for the person's own).
export function markSent(conv: Conversation, pictures: string[] = []): void {
  conv.turn = "working";
  conv.stopping = false;
  conv.sending = pictures;
}

// The person asked the running turn to stop.
export function markStopping(conv: Conversation): void {
  if (conv.turn === "working") conv.stopping = true;
}

// The turn ended: a call still without its result will not get one from it.
function endOpenCalls(conv: Conversation, how: "stopped" | "ended"): void {
  for (const item of conv.items) if (item.kind === "tool" && item.result === null && !item.ended) item.ended = how;
}

// New work from an agent the person stopped: its events can still arrive
// after its turn's end reached the backend, so they are dropped from the
// moment the stop was asked until the next prompt.
const kLatePieces = new Set(["text_delta", "thinking_delta", "text", "tool_call"]);

// Applies one "agent-event" payload to its tab's conversation; unknown kinds
// are ignored so a newer backend never breaks the view.
export function applyAgentEvent(conv: Conversation, payload: Payload): void {
  if ((conv.stopping || conv.turn === "stopped") && kLatePieces.has(payload.kind as string)) return;
  switch (payload.kind) {
    case "text_delta":
      appendStreamed(conv, "assistant", text(payload));
      break;
    case "thinking_delta":
      appendStreamed(conv, "thinking", text(payload));
      break;
    case "text": {
      // A whole text: it stands for the answer being streamed, if any.
      const tail = last(conv);
      if (tail && tail.kind === "assistant") tail.text = text(payload);
      else conv.items.push({ kind: "assistant", text: text(payload) });
      break;
    }
    case "tool_call": {
      const id = text(payload, "id");
      const known = id ? findTool(conv, id) : undefined;
      const toolKind = text(payload, "tool_kind");
      if (known) {
        known.name = text(payload, "name") || known.name;
        known.input = payload.input ?? known.input;
        if (toolKind) known.toolKind = toolKind;
      } else {
        conv.items.push({
          kind: "tool",
          id,
          name: text(payload, "name"),
          input: payload.input ?? null,
          result: null,
          ...(toolKind ? { toolKind } : {}),
        });
      }
      break;
    }
    case "tool_result": {
      const id = text(payload, "id");
      const result: ToolResult = {
        content: text(payload, "content"),
        isError: payload.is_error === true,
        data: payload.data ?? null,
        shots: Array.isArray(payload.shots) ? payload.shots.filter((s): s is string => typeof s === "string") : [],
      };
      const known = id ? findTool(conv, id) : undefined;
      if (known) {
        known.result = result;
        known.name ||= text(payload, "name");
      } else conv.items.push({ kind: "tool", id, name: text(payload, "name"), input: null, result });
      break;
    }
    case "usage":
      conv.usage.input += count(payload, "input");
      conv.usage.output += count(payload, "output");
      break;
    case "context":
      conv.context = { used: count(payload, "used"), size: count(payload, "size") };
      break;
    case "done": {
      const final = text(payload);
      const tail = last(conv);
      if (final && !(tail && tail.kind === "assistant" && tail.text === final))
        conv.items.push({ kind: "assistant", text: final });
      if (conv.stopping) conv.items.push({ kind: "notice", text: "Stopped", tone: "info" });
      conv.turn = conv.stopping ? "stopped" : "done";
      conv.stopping = false;
      endOpenCalls(conv, conv.turn === "stopped" ? "stopped" : "ended");
      break;
    }
    case "failed":
      conv.items.push({ kind: "notice", text: text(payload, "message"), tone: "error" });
      conv.turn = "failed";
      conv.stopping = false;
      endOpenCalls(conv, "ended");
      break;
    case "verified":
      conv.items.push({
        kind: "verified",
        command: text(payload, "command"),
        ok: payload.ok === true,
        output: text(payload, "output"),
      });
      break;
    case "prompt":
      conv.items.push({
        kind: "user",
        text: withoutLookingAt(text(payload)),
        origin: text(payload, "origin") || null,
        ...(conv.sending?.length ? { pictures: conv.sending } : {}),
      });
      conv.sending = undefined;
      conv.turn = "working";
      conv.stopping = false;
      break;
    case "ask":
    case "flag":
      conv.items.push({ kind: payload.kind as "ask" | "flag", id: text(payload, "id"), input: payload.input ?? null });
      break;
    case "notice":
      conv.items.push({ kind: "notice", text: text(payload), tone: "info" });
      break;
    case "refused":
      conv.items.push({ kind: "notice", text: text(payload), tone: "refused" });
      break;
    default:
      break;
  }
}

// Calls that put something to the person: their cards are read from the
// items, so no turn before one of them is let go.
function asksPerson(item: Item): boolean {
  if (item.kind === "ask" || item.kind === "flag") return true;
  if (item.kind !== "tool") return false;
  return ["ask", "flag"].some((tool) => item.name === tool || item.name.endsWith(`__${tool}`));
}

// Past twice `keep` items, the oldest whole turns are let go until `keep`
// or a few more are left, so a tab that streams for hours holds a bounded
// part of its conversation; none from `drawn` on (the items a view draws).
// Gives how many items went.
export function letGoEarlier(conv: Conversation, keep: number, drawn = Infinity): number {
  const items = conv.items;
  if (items.length <= 2 * keep) return 0;
  let cut = 0;
  let prompts = 0;
  let seen = 0;
  const last = Math.min(items.length - keep, drawn);
  for (let i = 0; i <= last; i++) {
    const item = items[i];
    if (asksPerson(item)) break;
    if (item.kind !== "user") continue;
    cut = i;
    prompts = seen++;
  }
  if (cut === 0) return 0;
  conv.items = items.slice(cut);
  conv.base += cut;
  conv.dropped += prompts;
  return cut;
}

// The turns let go, read back from the tab's stored conversation (as
// `historyItems` reads it): everything before the stored prompt that the
// first one held stands for.
export function takeBackEarlier(conv: Conversation, stored: Item[]): number {
  if (conv.dropped === 0) return 0;
  let prompts = 0;
  let at = stored.length;
  for (let i = 0; i < stored.length; i++) {
    if (stored[i].kind !== "user") continue;
    if (prompts++ === conv.dropped) {
      at = i;
      break;
    }
  }
  const earlier = stored.slice(0, at);
  conv.items = [...earlier, ...conv.items];
  conv.base -= earlier.length;
  conv.dropped = 0;
  return earlier.length;
}

// An event that names its tab, or null.
function routed(payload: unknown): Payload | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Payload;
  return typeof p.session === "string" && p.session !== "" ? p : null;
}

// Every tab's conversation, fed by the one "agent-event" listener.
// The view hands in a reactive map and a maker of reactive conversations.
export class Conversations {
  constructor(
    readonly byTab: Map<string, Conversation> = new Map(),
    private readonly make: () => Conversation = newConversation,
  ) {}

  get(tab: string): Conversation {
    let conv = this.byTab.get(tab);
    if (!conv) {
      conv = this.make();
      this.byTab.set(tab, conv);
    }
    return conv;
  }

  apply(payload: unknown): void {
    const p = routed(payload);
    if (p) applyAgentEvent(this.get(p.session as string), p);
  }

  // A frame's events in one pass per tab: each tab's run of streamed pieces
  // becomes one append, so a tab's state is written once, not per piece.
  // Gives the tabs it changed.
  applyBatch(batch: unknown[]): string[] {
    const byTab = new Map<string, Payload[]>();
    for (const payload of batch) {
      const p = routed(payload);
      if (!p) continue;
      const tab = p.session as string;
      let events = byTab.get(tab);
      if (!events) byTab.set(tab, (events = []));
      const prev = events[events.length - 1];
      if (prev && (p.kind === "text_delta" || p.kind === "thinking_delta") && prev.kind === p.kind)
        events[events.length - 1] = { ...prev, text: text(prev) + text(p) };
      else events.push(p);
    }
    for (const [tab, events] of byTab) {
      const conv = this.get(tab);
      for (const p of events) applyAgentEvent(conv, p);
    }
    return [...byTab.keys()];
  }

  forget(tab: string): void {
    this.byTab.delete(tab);
  }
}
