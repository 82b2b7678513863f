// The channels as the window shows them: the list kept from "channel"
// events, the "@name" completion of the composer, and the confirmation a
// post that reaches many agents asks for.
import type { Channel } from "../api/channels";

export function readChannel(payload: unknown): Channel | null {
  if (typeof payload !== "object" || payload === null) return null;
  const c = payload as Partial<Channel>;
  if (typeof c.id !== "string" || typeof c.name !== "string" || !Array.isArray(c.members) || !Array.isArray(c.turns))
    return null;
  return { ...c, waiting: Array.isArray(c.waiting) ? c.waiting : [] } as Channel;
}

// A changed channel replaces its record, a new one is added at the end (the
// store's order), a deleted one leaves.
export function upsertChannel(list: readonly Channel[], c: Channel): Channel[] {
  if (c.deleted) return list.filter((x) => x.id !== c.id);
  const at = list.findIndex((x) => x.id === c.id);
  if (at < 0) return [...list, c];
  // An older copy arriving late changes nothing.
  if ((list[at].rev ?? 0) > (c.rev ?? 0)) return [...list];
  return list.map((x, i) => (i === at ? c : x));
}

// Live channels first, archived ones apart, each in store order.
export function splitArchived(list: readonly Channel[]): { live: Channel[]; archived: Channel[] } {
  return { live: list.filter((c) => !c.archived), archived: list.filter((c) => c.archived) };
}

const kNameByte = /[A-Za-z0-9_-]/;
const kBeforeTag = /[A-Za-z0-9_.@-]/;

// The "@" tag the caret is in, as the backend reads tags: an "@" at the
// start or after a byte that is no name byte, then name bytes up to the
// caret. Null when the caret is in no tag.
export function tagAt(text: string, caret: number): { start: number; query: string } | null {
  let i = caret;
  while (i > 0 && (kNameByte.test(text[i - 1]) || (text[i - 1] === "." && i < caret))) i--;
  if (i === 0 || text[i - 1] !== "@") return null;
  const at = i - 1;
  if (at > 0 && kBeforeTag.test(text[at - 1])) return null;
  return { start: at, query: text.slice(i, caret) };
}

// The members whose names start with what was typed (case ignored), then
// "everyone"; at most `max`.
export function completions(query: string, members: readonly string[], max = 8): string[] {
  const q = query.toLowerCase();
  const out = members.filter((m) => m.toLowerCase().startsWith(q));
  if ("everyone".startsWith(q) && members.length > 1) out.push("everyone");
  return out.slice(0, max);
}

// The text with the tag at `start` (up to the caret) replaced by the chosen
// name and a space, and where the caret goes.
export function complete(text: string, start: number, caret: number, name: string): { text: string; caret: number } {
  const before = text.slice(0, start) + "@" + name + " ";
  const after = text.slice(caret).replace(/^[A-Za-z0-9_.-]*/, "").replace(/^ /, "");
  return { text: before + after, caret: before.length };
}

// How many agents a refused post would reach, when the refusal asks for
// the person's confirmation ("confirm:7"); null for any other refusal.
export function confirmCount(refusal: unknown): number | null {
  const m = /^confirm:(\d+)$/.exec(String(refusal));
  return m ? Number(m[1]) : null;
}

// Who a channel still waits on, each name once, in the order asked.
export function waitingOn(channel: Pick<Channel, "waiting">): string[] {
  return [...new Set(channel.waiting.map((w) => w.to))];
}

// The six reactions the backend takes, in the order the picker shows them;
// the heart only with its emoji presentation selector.
export const kReactions = ["\u{1F44D}", "\u2764\uFE0F", "\u{1F604}", "\u{1F389}", "\u{1F440}", "\u2705"] as const;

// The reactions on message `n`, in the order they were added.
export function reactionsOn(channel: Pick<Channel, "reactions">, n: number): string[] {
  return channel.reactions?.[String(n)] ?? [];
}

// The picker's six reactions, each marked when the message has it: the
// same reaction sent again takes it back.
export function reactionChoices(channel: Pick<Channel, "reactions">, n: number): { reaction: string; on: boolean }[] {
  const on = new Set(reactionsOn(channel, n));
  return kReactions.map((reaction) => ({ reaction, on: on.has(reaction) }));
}

// The pinned messages still in the channel, in the order they were pinned.
export function pinnedMessages(channel: Pick<Channel, "pinned" | "turns">): Channel["turns"] {
  const byN = new Map(channel.turns.map((m) => [m.n, m]));
  return (channel.pinned ?? []).flatMap((n) => byN.get(n) ?? []);
}

// Only the person's own messages can be edited or removed.
export const ownMessage = (m: Pick<Channel["turns"][number], "who" | "kind">) => m.who === "you" && m.kind === "person";

// The members a text tags, as the backend reads tags: "@" at the start or
// after a byte that is no name byte, "." or "@", then name bytes (a dot
// only between name bytes); exact names, each once in the order first
// tagged; "@everyone" is all of them.
export function taggedNames(text: string, names: readonly string[]): string[] {
  const known = new Set(names);
  const out: string[] = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== "@" || (i > 0 && kBeforeTag.test(text[i - 1]))) continue;
    let end = i + 1;
    while (end < text.length && (kNameByte.test(text[end]) || (text[end] === "." && end + 1 < text.length && kNameByte.test(text[end + 1]))))
      end++;
    const name = text.slice(i + 1, end);
    if (name === "everyone") return [...known];
    if (known.has(name) && !out.includes(name)) out.push(name);
    i = end - 1;
  }
  return out;
}
