// The saved-conversations view's model: search hits with their marked
// snippets, and a stored conversation read back as a transcript. Everything
// here comes from stored agent output, so it is read as data: texts stay
// texts, and only raster images of a known type become pictures.
import type { TabInfo } from "./api/types";

// `at` is when its newest message was stored (ms); `folder` and `agent` are
// null for a conversation stored before they were kept.
export type ChatHit = {
  id: number;
  title: string;
  snippet: string | null;
  at: number | null;
  folder: string | null;
  agent: string | null;
};

export type SnippetPart = { text: string; hit: boolean };

export type TranscriptItem =
  | { kind: "text"; role: "user" | "assistant"; text: string; at: number | null }
  | { kind: "tool"; name: string; input: string; at: number | null }
  | { kind: "result"; text: string; isError: boolean; at: number | null }
  | { kind: "image"; role: "user" | "assistant"; src: string | null; at: number | null };

export type SavedChat = { items: TranscriptItem[]; savedId: number | null; opened: TabInfo | null };

// Bounds on what one transcript shows: a stored conversation can be huge.
export const kMaxTranscriptItems = 2000;
export const kMaxShownText = 20000;

const RASTER = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

export function readHits(value: unknown): ChatHit[] {
  if (!Array.isArray(value)) return [];
  const hits: ChatHit[] = [];
  for (const v of value) {
    if (typeof v !== "object" || v === null) continue;
    const h = v as Record<string, unknown>;
    if (typeof h.id !== "number" || !Number.isSafeInteger(h.id)) continue;
    hits.push({
      id: h.id,
      title: typeof h.title === "string" ? h.title : "",
      snippet: typeof h.snippet === "string" ? h.snippet : null,
      at: typeof h.at === "number" && Number.isFinite(h.at) ? h.at : null,
      folder: typeof h.folder === "string" && h.folder !== "" ? h.folder : null,
      agent: typeof h.agent === "string" && h.agent !== "" ? h.agent : null,
    });
  }
  return hits;
}

// The folder's own name: the last part of a local path or of a remote
// "host:path"; the whole text when it has no parts.
export function folderName(folder: string): string {
  const path = folder.replace(/\/+$/, "");
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name || folder;
}

// The line under a hit's title: its date, folder and agent, those known.
export function hitFacts(hit: ChatHit, date: (at: number) => string = (at) => new Date(at).toLocaleDateString()): string {
  const parts: string[] = [];
  if (hit.at !== null) parts.push(date(hit.at));
  if (hit.folder !== null) parts.push(folderName(hit.folder));
  if (hit.agent !== null) parts.push(hit.agent);
  return parts.join(" · ");
}

// A snippet is cut from the stored text, markdown and tags included; the
// list shows it as the words alone. The store's marks pass through.
const kPlain: [RegExp, string][] = [
  [/<looking_at\b[\s\S]*?(?:<\/looking_at>|$)/g, " "],
  [/<\/?[A-Za-z][\w:-]*(?:\s[^<>]*)?\/?>/g, " "],
  [/!?\[([^\]\n]*)\]\([^)\n]*\)/g, "$1"],
  [/`{3,}[\w+-]*/g, " "],
  [/`/g, ""],
  [/^[ \t]*(?:#{1,6}|>+|[-*+]|\d+[.)])[ \t]+/gm, ""],
  [/(\*\*|__|~~)/g, ""],
  [/(^|[\s(\u0002\u0003])[*_](?=[^\s*_])/g, "$1"],
  [/([^\s*_])[*_](?=[\s).,:;!?\u0002\u0003]|$)/g, "$1"],
  [/\\([\\`*_{}[\]()#+\-.!|<>])/g, "$1"],
  [/\s*\|\s*/g, " "],
  [/\s+/g, " "],
];

export function plainSnippet(snippet: string): string {
  return kPlain.reduce((text, [pattern, by]) => text.replace(pattern, by), snippet).trim();
}

// The store marks each matched term with U+0002 before and U+0003 after.
export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let hit = false;
  let text = "";
  const flush = () => {
    if (text !== "") parts.push({ text, hit });
    text = "";
  };
  for (const ch of plainSnippet(snippet)) {
    if (ch === "\u0002" || ch === "\u0003") {
      flush();
      hit = ch === "\u0002";
    } else {
      text += ch;
    }
  }
  flush();
  return parts;
}

function clip(text: string): string {
  return text.length > kMaxShownText ? text.slice(0, kMaxShownText) + "…" : text;
}

function show(value: unknown): string {
  if (typeof value === "string") return clip(value);
  try {
    return clip(JSON.stringify(value, null, 2) ?? "");
  } catch {
    return "";
  }
}

// A data URL only for a raster type whose data is plain base64.
export function imageSrc(source: unknown): string | null {
  if (typeof source !== "object" || source === null) return null;
  const s = source as Record<string, unknown>;
  if (s.type !== "base64" || typeof s.media_type !== "string" || typeof s.data !== "string") return null;
  if (!RASTER.has(s.media_type) || s.data === "" || !BASE64.test(s.data)) return null;
  return `data:${s.media_type};base64,${s.data}`;
}

function resultText(content: unknown): string {
  if (typeof content === "string") return clip(content);
  if (!Array.isArray(content)) return "";
  const texts: string[] = [];
  for (const block of content) {
    const b = block as Record<string, unknown> | null;
    if (b && b.type === "text" && typeof b.text === "string") texts.push(b.text);
    else if (b && b.type === "image") texts.push("[image]");
  }
  return clip(texts.join("\n"));
}

function readMessages(messages: unknown[], times: number[]): TranscriptItem[] {
  const items: TranscriptItem[] = [];
  const timed = times.length === messages.length;
  messages.forEach((message, n) => {
    if (items.length >= kMaxTranscriptItems) return;
    const m = message as Record<string, unknown> | null;
    if (!m || (m.role !== "user" && m.role !== "assistant") || !Array.isArray(m.content)) return;
    const role = m.role;
    const at = timed ? times[n] : null;
    for (const block of m.content) {
      const b = block as Record<string, unknown> | null;
      if (!b || typeof b.type !== "string") continue;
      if (b.type === "text" && typeof b.text === "string") items.push({ kind: "text", role, text: clip(b.text), at });
      else if (b.type === "tool_use") items.push({ kind: "tool", name: String(b.name ?? ""), input: show(b.input), at });
      else if (b.type === "tool_result")
        items.push({ kind: "result", text: resultText(b.content), isError: b.is_error === true, at });
      else if (b.type === "image") items.push({ kind: "image", role, src: imageSrc(b.source), at });
    }
  });
  return items.slice(0, kMaxTranscriptItems);
}

// The answer of load_saved_chat and resume_saved_chat.
export function readSavedChat(value: unknown): SavedChat {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const messages = Array.isArray(v.messages) ? v.messages : [];
  const times = Array.isArray(v.times) && v.times.every((t) => typeof t === "number") ? (v.times as number[]) : [];
  const opened =
    typeof v.opened === "object" && v.opened !== null && typeof (v.opened as TabInfo).id === "string"
      ? (v.opened as TabInfo)
      : null;
  return {
    items: readMessages(messages, times),
    savedId: typeof v.saved_id === "number" ? v.saved_id : null,
    opened,
  };
}

// Answers to searches typed one after another arrive in any order; only
// the latest search's answer may reach the list.
export class LatestOnly {
  private last = 0;

  next(): number {
    return ++this.last;
  }

  isCurrent(ticket: number): boolean {
    return ticket === this.last;
  }
}
