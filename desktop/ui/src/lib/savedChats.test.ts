import { describe, expect, it } from "vitest";
import * as S from "./savedChats";

describe("saved conversation hits", () => {
  it("keeps well-formed hits and drops the rest", () => {
    const hits = S.readHits([
      { id: 3, title: "Fix the build", snippet: "the \u0002build\u0003 fails", at: 5, folder: "/w/app", agent: "codex" },
      { id: 2, title: "No snippet", at: "yesterday", folder: "", agent: 7 },
      { id: "4", title: "string id" },
      { id: 1.5, title: "fraction" },
      null,
    ]);
    expect(hits).toEqual([
      { id: 3, title: "Fix the build", snippet: "the \u0002build\u0003 fails", at: 5, folder: "/w/app", agent: "codex" },
      { id: 2, title: "No snippet", snippet: null, at: null, folder: null, agent: null },
    ]);
    expect(S.readHits({ id: 1 })).toEqual([]);
  });

  it.each([
    ["/home/ada/work/app", "codex", "1 May · app · codex"],
    ["/home/ada/work/app/", null, "1 May · app"],
    ["box:/srv/site", "claude", "1 May · site · claude"],
    ["/", null, "1 May · /"],
    [null, null, "1 May"],
  ])("a hit in %j with %j reads %j under its title", (folder, agent, line) => {
    const hit = { id: 1, title: "t", snippet: null, at: 0, folder, agent };
    expect(S.hitFacts(hit, () => "1 May")).toBe(line);
  });

  it("a hit without facts has no line", () => {
    expect(S.hitFacts({ id: 1, title: "t", snippet: null, at: null, folder: null, agent: null })).toBe("");
  });

  it.each([
    ["plain text", [{ text: "plain text", hit: false }]],
    [
      "…the \u0002build\u0003 and \u0002bui\u0003lds…",
      [
        { text: "…the ", hit: false },
        { text: "build", hit: true },
        { text: " and ", hit: false },
        { text: "bui", hit: true },
        { text: "lds…", hit: false },
      ],
    ],
    ["\u0002all\u0003", [{ text: "all", hit: true }]],
    // Shown as plain words: markdown and tags go, the marks stay.
    ["The pipeline is **\u0002green\u0003**.", [{ text: "The pipeline is ", hit: false }, { text: "green", hit: true }, { text: ".", hit: false }]],
    ["## Plan\n- run `make \u0002test\u0003`\n- see [the docs](http://x/y)", [{ text: "Plan run make ", hit: false }, { text: "test", hit: true }, { text: " see the docs", hit: false }]],
    ["keep search_text and 2 * 3, drop _this_", [{ text: "keep search_text and 2 * 3, drop this", hit: false }]],
    ["why?\n\n<looking_at note=\"a.ts:3\">const x</looking_at> <b>\u0002bold\u0003</b>", [{ text: "why? ", hit: false }, { text: "bold", hit: true }]],
    // An unclosed mark ends at the snippet's end; a stray close is dropped.
    ["a\u0003b\u0002c", [{ text: "a", hit: false }, { text: "b", hit: false }, { text: "c", hit: true }]],
  ])("splits the snippet %j at the store's marks", (snippet, parts) => {
    expect(S.snippetParts(snippet)).toEqual(parts);
  });
});

describe("a stored conversation as a transcript", () => {
  const png = { type: "base64", media_type: "image/png", data: "iVBORw0KGgo=" };

  it("reads each block in order with its message's time", () => {
    const chat = S.readSavedChat({
      messages: [
        { role: "user", content: [{ type: "text", text: "Look" }, { type: "image", source: png }] },
        {
          role: "assistant",
          content: [
            { type: "text", text: "Reading it" },
            { type: "tool_use", id: "t1", name: "read_file", input: { path: "a.txt" } },
          ],
        },
        {
          role: "user",
          content: [{ type: "tool_result", tool_use_id: "t1", content: [{ type: "text", text: "hi" }], is_error: true }],
        },
      ],
      saved_id: 9,
      times: [1000, 2000, 3000],
    });
    expect(chat.savedId).toBe(9);
    expect(chat.opened).toBeNull();
    expect(chat.items).toEqual([
      { kind: "text", role: "user", text: "Look", at: 1000 },
      { kind: "image", role: "user", src: "data:image/png;base64,iVBORw0KGgo=", at: 1000 },
      { kind: "text", role: "assistant", text: "Reading it", at: 2000 },
      { kind: "tool", name: "read_file", input: '{\n  "path": "a.txt"\n}', at: 2000 },
      { kind: "result", text: "hi", isError: true, at: 3000 },
    ]);
  });

  it("drops times that do not match the messages one to one", () => {
    const chat = S.readSavedChat({ messages: [{ role: "user", content: [{ type: "text", text: "a" }] }], times: [] });
    expect(chat.items[0].at).toBeNull();
  });

  it.each([
    [{ ...png, media_type: "image/svg+xml" }],
    [{ ...png, type: "url" }],
    [{ ...png, data: 'x" onerror="alert(1)' }],
    [{ ...png, data: "" }],
    [null],
  ])("shows no picture for an unsafe or unreadable source (%#)", (source) => {
    expect(S.imageSrc(source)).toBeNull();
  });

  it("bounds a huge conversation", () => {
    const long = "x".repeat(S.kMaxShownText + 10);
    const messages = Array.from({ length: S.kMaxTranscriptItems + 5 }, () => ({
      role: "assistant",
      content: [{ type: "text", text: long }],
    }));
    const chat = S.readSavedChat({ messages, saved_id: 1, times: [] });
    expect(chat.items.length).toBe(S.kMaxTranscriptItems);
    expect((chat.items[0] as { text: string }).text.length).toBe(S.kMaxShownText + 1);
  });

  it("takes the opened tab of a resume", () => {
    const chat = S.readSavedChat({ messages: [], saved_id: 4, times: [], opened: { id: "t2", title: "x" } });
    expect(chat.opened?.id).toBe("t2");
  });
});

describe("searches typed in a row", () => {
  it("lets only the latest answer through", () => {
    const latest = new S.LatestOnly();
    const first = latest.next();
    const second = latest.next();
    expect(latest.isCurrent(first)).toBe(false);
    expect(latest.isCurrent(second)).toBe(true);
  });
});
