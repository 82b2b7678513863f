import { describe as suite, expect, it } from "vitest";
import { describe, whoWrote, type ScreenState } from "./describe";
import { ViewTracker } from "./tracker";

const now = Date.UTC(2026, 11, 27, 12, 0, 0);

suite("the description", () => {
  it("writes its lines in order, each only when it has a value", () => {
    const state: ScreenState = {
      window: { width: 1280, height: 800, theme: "dark" },
      space: "proj",
      folder: "/home/p/proj",
      tab: "Fix login",
      agent: "agent-3",
      status: "working",
      view: "chat",
      panel: { name: "Jobs", text: "  build \n  running " },
      side: { path: "src/a.ts", line: 12 },
      settings: "Agents",
      palette: "",
      dialogs: ["New tab — Folder"],
      errors: ["Connection refused", "Disk full"],
      toast: "Saved",
      banners: ["History is not being saved"],
      selection: { label: "src/a.ts:3-5", text: "let x = 1;" },
    };
    expect(describe(state, now)).toBe(
      [
        "Space: proj (/home/p/proj)",
        "Tab: “Fix login” · agent agent-3 · working",
        "View: Chat",
        "Right panel: Jobs — build running",
        "Side editor: src/a.ts:12",
        "Settings: open, section Agents",
        "Command palette: open",
        "Dialog: New tab — Folder",
        "Error: Connection refused",
        "Error: Disk full",
        "Toast: Saved",
        "Banner: History is not being saved",
        "Selected: src/a.ts:3-5: “let x = 1;”",
        "Window: 1280×800, dark theme",
      ].join("\n"),
    );
    expect(describe({}, now)).toBe("");
    expect(describe({ window: { width: 10, height: 20 }, palette: "sql  conn" }, now)).toBe(
      "Command palette: open, “sql conn”\nWindow: 10×20",
    );
  });

  it("shortens with an ellipsis and names each view with its details", () => {
    const title = "t".repeat(70);
    const cases: [ScreenState, string][] = [
      [{ tab: title }, `Tab: “${"t".repeat(59)}…”`],
      [{ tab: "t".repeat(60) }, `Tab: “${"t".repeat(60)}”`],
      [
        { view: "sql", sql: { connection: "shop", query: " select\n  1 ", rows: 1, columns: ["id", "name"], running: true } },
        "View: SQL — connection shop · query `select 1` · result 1 row, columns id, name · running",
      ],
      [{ view: "sql", sql: { rows: 0, columns: [] } }, "View: SQL — result 0 rows"],
      [{ view: "sql", sql: { query: "q".repeat(300) } }, `View: SQL — query \`${"q".repeat(239)}…\``],
      [{ view: "git", git: { branch: "main", changed: 0 } }, "View: Git — branch main · 0 changed files"],
      [{ view: "git", git: { changed: 1, diff: "a.ts", graph: true } }, "View: Git — 1 changed file · diff of a.ts · commit graph"],
      [{ view: "files", file: { path: "/p/a.ts", line: 4 } }, "View: Files — file /p/a.ts:4"],
      [{ view: "files", file: { path: "/p/a.ts" } }, "View: Files — file /p/a.ts"],
      [{ view: "term", sql: { rows: 3 } }, "View: Terminal"],
      [{ view: "review" }, "View: review"],
      [{ top: { who: "the person", at: new Date(2026, 0, 2, 9, 5).getTime() } }, "First message on screen: the person at 09:05"],
      [{ top: { who: "agent-2" } }, "First message on screen: agent-2"],
      [{ needs: ["a", "b", "c", "d", "e"] }, "Needs you: a | b | c | d | e"],
      [{ needs: ["a", "b", "c", "d", "e", "f", "g"] }, "Needs you: a | b | c | d | e (+2 more)"],
      [{ needs: ["n".repeat(120)] }, `Needs you: ${"n".repeat(99)}…`],
      [{ errors: ["e".repeat(400)] }, `Error: ${"e".repeat(299)}…`],
      [{ selection: { text: "  picked\ttext " } }, "Selected: “picked text”"],
    ];
    for (const [state, want] of cases) expect(describe(state, now)).toBe(want);
  });

  it("says what was left for chat, and how long ago", () => {
    const tracker = new ViewTracker();
    const sqlState = { sql: { connection: "shop", query: "select * from t", rows: 2, columns: ["a"] }, errors: ["relation t does not exist", "x".repeat(400)] };
    tracker.change("sql", now - 5_000, () => ({}));
    tracker.change("chat", now, () => sqlState);
    const state = (at: number): ScreenState => ({ view: "chat", before: tracker.left ? { ...tracker.left, leftAt: at } : undefined });
    expect(describe(state(now), now)).toBe(
      "View: Chat\nJust before (left under a minute ago): SQL — connection shop · query `select * from t` · result 2 rows, columns a · " +
        `error: relation t does not exist · error: ${"x".repeat(299)}…`,
    );
    expect(describe(state(now - 59_999), now)).toContain("Just before (left under a minute ago)");
    expect(describe(state(now - 60_000), now)).toContain("Just before (left 1 min ago)");
    expect(describe(state(now - 7 * 60_000 - 1), now)).toContain("Just before (left 7 min ago)");
    // Any other change of view forgets it.
    tracker.change("git", now, () => ({}));
    expect(tracker.left).toBeNull();
    tracker.change("chat", now, () => ({ git: { branch: "b" } }));
    expect(tracker.left?.view).toBe("git");
    tracker.change("chat", now + 1, () => ({}));
    expect(tracker.left?.leftAt).toBe(now);
  });

  it("keeps the last cursor line of each file", () => {
    const tracker = new ViewTracker();
    tracker.cursor("/a", 3);
    tracker.cursor("/b", 9);
    tracker.cursor("/a", 7);
    expect([tracker.lineOf("/a"), tracker.lineOf("/b"), tracker.lineOf("/c")]).toEqual([7, 9, null]);
  });

  it("names who wrote a message", () => {
    const cases: [{ kind: string; text?: string }, string | undefined, string | null][] = [
      [{ kind: "user", text: "[Message from agent-4, sent with message_tab]\n\nDone." }, "agent-1", "agent-4"],
      [{ kind: "user", text: "[Message from agent-4, sent with message_tab] Done." }, "agent-1", "the person"],
      [{ kind: "user", text: "hello" }, "agent-1", "the person"],
      [{ kind: "assistant", text: "hi" }, "agent-1", "agent-1"],
      [{ kind: "assistant", text: "hi" }, "", "the agent"],
      [{ kind: "tool" }, "agent-1", null],
    ];
    for (const [item, agent, want] of cases) expect(whoWrote(item, agent)).toBe(want);
  });
});

suite("cursor lines", () => {
  it("counts the line of a text position", async () => {
    const { lineAt } = await import("./parts");
    const cases: [string, number, number][] = [
      ["", 0, 1],
      ["a\nb\nc", 0, 1],
      ["a\nb\nc", 1, 1],
      ["a\nb\nc", 2, 2],
      ["a\nb\nc", 5, 3],
      ["\n\n\n", 3, 4],
    ];
    for (const [text, at, want] of cases) expect(lineAt(text, at), JSON.stringify([text, at])).toBe(want);
  });
});
