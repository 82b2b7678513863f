// A tab's stored conversation (the messages `session_history` answers) as
// the conversation view shows it: the person's prompts, the agent's text,
// its reasoning, its tool calls with their results. Stored output is read
// as data.
import type { Item, ToolResult } from "./conversation";
import { imageSrc } from "./savedChats";
import { withoutLookingAt } from "./seeApp/lookingAt";

type Block = Record<string, unknown>;

function resultText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .map((b: Block | null) => (b && b.type === "text" && typeof b.text === "string" ? b.text : ""))
    .filter((t) => t !== "")
    .join("\n");
}

// A question this tab asked other tabs is stored under its routing header;
// the window draws it, with its answers, as a mention thread instead.
const kAskedHeader = "[Asked \u00b7 ";

// A reply's reasoning, each piece with the index of the block it came
// before; pieces out of order or of another shape are left out.
function thoughtsOf(m: Block): { before: number; text: string }[] {
  if (m.role !== "assistant" || !Array.isArray(m.thinking)) return [];
  const out: { before: number; text: string }[] = [];
  for (const t of m.thinking as (Block | null)[]) {
    if (!t || typeof t.text !== "string" || t.text === "") continue;
    const before = t.before;
    if (typeof before !== "number" || !Number.isInteger(before) || before < 0) continue;
    if (out.length > 0 && before < out[out.length - 1].before) continue;
    out.push({ before, text: t.text });
  }
  return out;
}

// What the backend notes on a reply whose turn the person stopped.
const kStoppedNotice = "Stopped";

export function historyItems(messages: unknown): Item[] {
  if (!Array.isArray(messages)) return [];
  const items: Item[] = [];
  const tools = new Map<string, Extract<Item, { kind: "tool" }>>();
  // The calls since the last prompt: a stop noted on the reply is theirs.
  let turnTools: Extract<Item, { kind: "tool" }>[] = [];
  for (const message of messages) {
    const m = message as Block | null;
    if (!m || (m.role !== "user" && m.role !== "assistant") || !Array.isArray(m.content)) continue;
    // A prompt's pictures are shown with its text.
    const pictures: string[] = [];
    let prompt: Extract<Item, { kind: "user" }> | null = null;
    const thoughts = thoughtsOf(m);
    let thought = 0;
    const thinkingTo = (index: number) => {
      for (; thought < thoughts.length && thoughts[thought].before <= index; thought++)
        items.push({ kind: "thinking", text: thoughts[thought].text });
    };
    const blocks = m.content as (Block | null)[];
    for (let b = 0; b < blocks.length; b++) {
      thinkingTo(b);
      const block = blocks[b];
      if (!block || typeof block.type !== "string") continue;
      if (block.type === "image" && m.role === "user") {
        const src = imageSrc(block.source);
        if (src) pictures.push(src);
      } else if (block.type === "text" && typeof block.text === "string") {
        if (m.role === "user") {
          if (block.text.startsWith(kAskedHeader)) continue;
          prompt = { kind: "user", text: withoutLookingAt(block.text), origin: null };
          items.push(prompt);
          turnTools = [];
        } else {
          items.push({ kind: "assistant", text: block.text });
        }
      } else if (block.type === "tool_use" && block.name === "ask" && String(block.id ?? "").startsWith("ask_")) {
        // The question the backend recorded for the tab.
        items.push({ kind: "ask", id: String(block.id), input: block.input ?? null });
      } else if (block.type === "tool_use") {
        const tool: Extract<Item, { kind: "tool" }> = {
          kind: "tool",
          id: String(block.id ?? ""),
          name: String(block.name ?? ""),
          input: block.input ?? null,
          result: null,
        };
        tools.set(tool.id, tool);
        turnTools.push(tool);
        items.push(tool);
      } else if (block.type === "tool_result") {
        // An edit's diff, as the live view drew it, when the reply kept it.
        const result: ToolResult = {
          content: resultText(block.content),
          isError: block.is_error === true,
          data: block.view ?? null,
          shots: [],
        };
        const tool = tools.get(String(block.tool_use_id ?? ""));
        if (tool) tool.result = result;
      }
    }
    thinkingTo(Number.MAX_SAFE_INTEGER);
    if (prompt && pictures.length > 0) prompt.pictures = pictures;
    // The lines shown after the reply, such as a stop.
    if (m.role === "assistant" && Array.isArray(m.notices))
      for (const notice of m.notices) {
        if (typeof notice !== "string") continue;
        items.push({ kind: "notice", text: notice, tone: "info" });
        if (notice === kStoppedNotice) for (const tool of turnTools) if (tool.result === null) tool.ended = "stopped";
      }
  }
  // A reply is stored once its turn has ended: a call it left without a
  // result never gets one.
  for (const tool of tools.values()) if (tool.result === null) tool.ended ??= "ended";
  return items;
}
