import { describe, expect, it } from "vitest";
import { addNotices, fileAction, kDismissedKey, readDismissed } from "./notices";

const n = (key: string, path: string | null = null) => ({ key, text: `about ${key}`, path, at_ms: 1 });

describe("the notices the window shows", () => {
  it("shows each key once, whether it came in the list or as an event", () => {
    let shown = addNotices([], [n("a", "/c/config.toml"), n("b")], new Set());
    shown = addNotices(shown, [n("a"), n("c")], new Set());
    expect(shown.map((s) => s.key)).toEqual(["a", "b", "c"]);
    expect(shown[0].path).toBe("/c/config.toml");
  });

  it("puts a notice that replaces another in its place, and lets the first come again", () => {
    let shown = addNotices([], [n("history-not-saved"), n("b")], new Set());
    shown = addNotices(shown, [{ ...n("history-saved-again"), replaces: "history-not-saved" }], new Set());
    expect(shown.map((s) => s.key)).toEqual(["b", "history-saved-again"]);
    shown = addNotices(shown, [{ ...n("history-not-saved"), replaces: "history-saved-again" }], new Set());
    expect(shown.map((s) => s.key)).toEqual(["b", "history-not-saved"]);
  });

  it("leaves out dismissed keys and records that are not notices", () => {
    const shown = addNotices([], [n("a"), null, { key: 1, text: "x" }, { key: "d", text: "x", path: 3 }, n("b")], new Set(["a"]));
    expect(shown.map((s) => s.key)).toEqual(["b"]);
  });

  it("reads the dismissed keys a reload kept, and survives a damaged entry", () => {
    const store = (value: string | null) => ({ getItem: (k: string) => (k === kDismissedKey ? value : null) });
    expect([...readDismissed(store('["a", 2, "b"]'))]).toEqual(["a", "b"]);
    expect(readDismissed(store("{not json")).size).toBe(0);
    expect(readDismissed(store('{"a": 1}')).size).toBe(0);
    expect(readDismissed(undefined).size).toBe(0);
  });

  it("opens text files and shows the rest in their folder", () => {
    for (const p of ["/c/config.toml", "/c/tabs.json", "/c/tabs.json.unreadable-1798366887646", "/c/a.JSON"])
      expect(fileAction(p), p).toBe("open");
    for (const p of ["/c/sessions.db", "/c/sessions.db.unreadable-17-1", "/c/secrets.enc", "/c/toml"])
      expect(fileAction(p), p).toBe("reveal");
  });
});
