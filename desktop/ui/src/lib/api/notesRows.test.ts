// The notes commands send the arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as notes from "./notes";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the notes pane", () => {
  it.each([
    ["notes_pick_vault", () => notes.notesPickVault()],
    ["notes_refresh", () => notes.notesRefresh("/v")],
    ["notes_search", () => notes.notesSearch("/v", "kiwi")],
    ["notes_read", () => notes.notesRead("/v", "a.md")],
    ["notes_links", () => notes.notesLinks("/v", "a.md")],
    ["notes_graph", () => notes.notesGraph("/v", "a.md", 2)],
    ["play_animations", () => notes.playAnimations(false)],
    ["set_magnification", () => notes.setMagnification(false)],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls: { command: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? [])].sort());
  });
});
