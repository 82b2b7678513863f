// @vitest-environment jsdom
// The screen state as the window collects it from its own state and page,
// with the backend's answers played by the test.
import { beforeEach, describe, expect, it, vi } from "vitest";

const tab = (id: string, title: string, status = "idle") => ({
  id, title, status, kind: "trelvin", group: "proj", folder: "proj", path: "/home/p/proj", remote: null,
  auto_approve: false, saved_id: null, acp_agent: "fake", branch: null, touched: false, parent: null,
  parent_proven: false, agent_name: `agent-${id}`, managed: false, chat: false, incognito: false, reviews: null,
  spend: { tokens: 0, usd: 0, cap: null, paused: false, lifted: false }, waiting_on: null, level: null,
});

beforeEach(() => {
  vi.stubGlobal("fetch", async () => ({ ok: true, text: async () => "null" }) as Response);
  vi.resetModules();
  document.body.innerHTML = "";
});

const laidOut = () => true;

async function window() {
  const app = await import("../app.svelte");
  const screen = await import("./screen.svelte");
  const parts = await import("./parts");
  const { paneView } = await import("../git/open.svelte");
  const { panels } = await import("../panels.svelte");
  app.ws.tabs = [tab("t1", "Fix login", "working"), tab("t2", "Docs")] as never;
  app.ws.active = "t1";
  return { app, screen, parts, paneView, panels };
}

describe("the window's description of the tab on screen", () => {
  it("starts with the tab's space and names its view, agent and status", async () => {
    const { screen } = await window();
    document.body.innerHTML = `<p class="error" role="alert">Could not reach postgres://u:pw@db/shop</p>`;
    const text = screen.describeScreen(document, Date.now(), laidOut);
    expect(text.split("\n").slice(0, 4)).toEqual([
      "Space: proj (/home/p/proj)",
      "Tab: “Fix login” · agent agent-t1 · working",
      "View: Chat",
      "Error: Could not reach [redacted connection]",
    ]);
    expect(text.split("\n").at(-1)).toMatch(/^Window: \d+×\d+$/);
  });

  it("remembers the SQL view left for chat with its state and errors", async () => {
    const { screen, parts, panels } = await window();
    const area = document.createElement("section");
    area.innerHTML = `<p class="error" role="alert">relation "t" does not exist</p>`;
    document.body.append(area);
    panels.side = "sql";
    const release = parts.provideView("sql", () => ({ area, sql: { connection: "shop", query: "select * from t", rows: 0, columns: [] } }));
    const now = Date.now();
    expect(screen.describeScreen(document, now, laidOut)).toContain("\nView: SQL — connection shop · query `select * from t` · result 0 rows\n");
    // The panel goes, and its view with it.
    release();
    area.remove();
    panels.side = null;
    const text = screen.describeScreen(document, now + 1000, laidOut);
    expect(text).toContain(
      '\nView: Chat\nJust before (left under a minute ago): SQL — connection shop · query `select * from t` · result 0 rows · error: relation "t" does not exist\n',
    );
    expect(screen.describeScreen(document, now + 61_000, laidOut)).toContain("Just before (left 1 min ago)");
  });

  it("tells another tab it sees nothing, and a caller with no tab which tab it sees", async () => {
    const { screen } = await window();
    const { answerSeeApp } = await import("./answer");
    expect(answerSeeApp({ session: "t2" }, screen.seeAppWindow)).toBe(
      "The person is looking at another tab, not yours: nothing of it is shown to you.",
    );
    expect(answerSeeApp({ session: null }, screen.seeAppWindow)).toMatch(
      /^You have no tab of your own; this is the tab on screen.\nSpace: proj/,
    );
  });

  it("builds the note for a message that points at the screen, unless the setting is off", async () => {
    const { screen } = await window();
    const note = screen.lookingAtNoteFor("t1", { text: "why is it red?" });
    expect(note).toMatch(/^\n\n<looking_at note="What the person is looking at in Trelvin right now; see_app has more.">\nSpace: proj/);
    expect(note.endsWith("\n</looking_at>")).toBe(true);
    expect(screen.lookingAtNoteFor("t1", { text: "run the tests" })).toBe("");
    localStorage.setItem("trelvin.lookingAt", "off");
    expect(screen.lookingAtNoteFor("t1", { text: "why is it red?" })).toBe("");
    localStorage.removeItem("trelvin.lookingAt");
  });
});
