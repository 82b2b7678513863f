import { describe, expect, it } from "vitest";
import { historyItems } from "./history";

describe("a stored conversation shown again", () => {
  it("keeps prompts, answers and tool calls with their results, in order", () => {
    const messages = [
      { role: "user", content: [{ type: "text", text: "Fix the test" }] },
      {
        role: "assistant",
        content: [
          { type: "text", text: "Reading it." },
          { type: "tool_use", id: "c1", name: "Read", input: { path: "a.ts" } },
        ],
      },
      { role: "user", content: [{ type: "tool_result", tool_use_id: "c1", content: [{ type: "text", text: "x = 1" }], is_error: false }] },
      { role: "assistant", content: [{ type: "text", text: "Done." }] },
    ];
    expect(historyItems(messages)).toEqual([
      { kind: "user", text: "Fix the test", origin: null },
      { kind: "assistant", text: "Reading it." },
      { kind: "tool", id: "c1", name: "Read", input: { path: "a.ts" }, result: { content: "x = 1", isError: false, data: null, shots: [] } },
      { kind: "assistant", text: "Done." },
    ]);
  });

  it("draws a result with the view its reply kept and the reply's notices after it", () => {
    const view = { path: "a.ts", hunks: [{ old: 1, lines: ["-x", "+y"] }] };
    const items = historyItems([
      {
        role: "assistant",
        content: [
          { type: "tool_use", id: "e1", name: "Edit a.ts", input: {} },
          { type: "tool_result", tool_use_id: "e1", content: "a.ts", is_error: false, view },
          { type: "text", text: "Half done" },
        ],
        notices: ["Stopped", 3],
      },
    ]);
    expect(items).toEqual([
      { kind: "tool", id: "e1", name: "Edit a.ts", input: {}, result: { content: "a.ts", isError: false, data: view, shots: [] } },
      { kind: "assistant", text: "Half done" },
      { kind: "notice", text: "Stopped", tone: "info" },
    ]);
  });

  it("ends a call left without its result, as stopped when its turn was stopped", () => {
    const call = (id: string) => ({ type: "tool_use", id, name: "Task", input: {} });
    const ended = (items: ReturnType<typeof historyItems>) =>
      items.flatMap((i) => (i.kind === "tool" ? [[i.id, i.ended ?? null]] : []));
    const items = historyItems([
      { role: "user", content: [{ type: "text", text: "one" }] },
      { role: "assistant", content: [call("a"), call("b"), { type: "tool_result", tool_use_id: "b", content: "x" }] },
      { role: "user", content: [{ type: "text", text: "two" }] },
      { role: "assistant", content: [call("c")], notices: ["Stopped"] },
    ]);
    expect(ended(items)).toEqual([
      ["a", "ended"],
      ["b", null],
      ["c", "stopped"],
    ]);
  });

  it("puts the reply's reasoning back before the block it came before, and leaves out what is not reasoning", () => {
    const items = historyItems([
      {
        role: "assistant",
        content: [
          { type: "text", text: "Reading." },
          { type: "tool_use", id: "c1", name: "Read", input: {} },
        ],
        thinking: [
          { before: 0, text: "First this." },
          { before: 1, text: "Then read." },
          { before: "2", text: "not a place" },
          { before: 0, text: "out of order" },
          { before: 9, text: "At the end." },
        ],
      },
    ]);
    expect(items.map((i) => [i.kind, "text" in i ? i.text : (i as { name: string }).name])).toEqual([
      ["thinking", "First this."],
      ["assistant", "Reading."],
      ["thinking", "Then read."],
      ["tool", "Read"],
      ["thinking", "At the end."],
    ]);
  });

  it("shows a question the app recorded for the tab as that question, not as a call waiting for its result", () => {
    const input = { question: "Ship?", choices: ["Yes"] };
    const items = historyItems([{ role: "assistant", content: [{ type: "tool_use", id: "ask_17", name: "ask", input }] }]);
    expect(items).toEqual([{ kind: "ask", id: "ask_17", input }]);
  });

  it("shows a stored prompt's pictures with it, raster pictures only", () => {
    const png = { type: "base64", media_type: "image/png", data: "AQID" };
    const svg = { type: "base64", media_type: "image/svg+xml", data: "AQID" };
    const items = historyItems([
      { role: "user", content: [{ type: "image", source: png }, { type: "image", source: svg }, { type: "text", text: "this" }] },
    ]);
    expect(items).toEqual([{ kind: "user", text: "this", origin: null, pictures: ["data:image/png;base64,AQID"] }]);
  });

  it.each([[null], ["text"], [[{ role: "system", content: [] }, { role: "user", content: "flat" }, 7]]])(
    "reads nothing from what is no list of messages (%#)",
    (messages) => {
      expect(historyItems(messages)).toEqual([]);
    },
  );

  it("leaves out the questions asked of other tabs, which their threads show", () => {
    const messages = [
      { role: "user", content: [{ type: "text", text: "[Asked \u00b7 m7 m8]\n\nWhich port?" }] },
      { role: "user", content: [{ type: "text", text: "Asked \u00b7 not a header" }] },
      { role: "assistant", content: [{ type: "text", text: "Port 80." }] },
    ];
    expect(historyItems(messages)).toEqual([
      { kind: "user", text: "Asked \u00b7 not a header", origin: null },
      { kind: "assistant", text: "Port 80." },
    ]);
  });
});
