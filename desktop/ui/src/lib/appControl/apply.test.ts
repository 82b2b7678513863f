import { describe, expect, it } from "vitest";
import { appearance, changedKeys, controlOf, shownValue, syncBody } from "./apply";
import { nextWanting, readAppCommand, runPalette, type PaletteActions } from "./commands";
import { kDefaultSettings, kSettings, kSettingsRows, rowOfSetting, sectionOfRow } from "./settings";

describe("the settings rules", () => {
  const d = kDefaultSettings;
  it.each([
    ["system follows the desktop's dark", { ...d }, "dark", { theme: "dark", fontSize: "14px", motion: null, chatZoom: "1" }],
    ["system before the desktop answers", { ...d }, null, { theme: null, fontSize: "14px", motion: null, chatZoom: "1" }],
    ["a chosen theme wins over the desktop", { ...d, mode: "light" }, "dark", { theme: "light", fontSize: "14px", motion: null, chatZoom: "1" }],
    ["dim, large text, no motion, zoomed chat", { ...d, mode: "dim", fontSize: 16, motion: "off", chatZoom: 1.3 }, "light", { theme: "dim", fontSize: "16px", motion: "off", chatZoom: "1.3" }],
    ["a value of the wrong kind keeps the page's own", { ...d, mode: 3, fontSize: "big", chatZoom: null }, "light", { theme: "light", fontSize: "14px", motion: null, chatZoom: "1" }],
  ] as const)("%s", (_, values, desktop, want) => {
    expect(appearance(values as never, desktop)).toEqual(want);
  });

  it("names only the keys that changed", () => {
    expect(changedKeys(d, { ...d })).toEqual([]);
    expect(changedKeys(d, { ...d, mode: "dark", fontSize: 12 })).toEqual(["mode", "fontSize"]);
  });

  it("sends the window's settings and the approval switches in one body, the switches kept", () => {
    const body = syncBody({ ...d, mode: "light" }, { parentApprovals: true, parentApprovalScope: "own" });
    expect(body).toMatchObject({ mode: "light", fontSize: 14, parentApprovals: true, parentApprovalScope: "own" });
  });

  it("offers a choice where the values are a list, a field where they are a form", () => {
    const kinds = Object.fromEntries(kSettings.map((s) => [s.key, controlOf(s.allowed).kind]));
    expect(kinds).toMatchObject({ mode: "choice", fontSize: "choice", motion: "choice", cam: "choice" });
    expect(kinds).toMatchObject({ zoom: "field", prefixKey: "field", newTabAgent: "field", managerModel: "field" });
    expect([shownValue(null), shownValue(14), shownValue(true), shownValue(undefined)]).toEqual(["off", "14", "true", ""]);
  });

  it("shows every setting at a row Settings knows", () => {
    const rows = new Set(kSettingsRows.map(([r]) => r));
    expect(kSettings.map((s) => rowOfSetting(s.key)).filter((r) => !rows.has(r))).toEqual([]);
    expect(sectionOfRow("lookingAt")).toBe("agents");
  });
});

describe("app-command", () => {
  it.each([
    ["a new tab", { command: "agent.new", group: "proj", space: "/home/p/proj" }, { kind: "new", group: "proj", space: "/home/p/proj" }],
    ["a new tab in a root folder has no space name", { command: "agent.new", group: "", space: "/" }, { kind: "new", group: "", space: "/" }],
    ["a new tab without a folder", { command: "agent.new", group: "proj" }, null],
    ["a tab shown", { command: "agent.focus", tab: "t3" }, { kind: "focus", tab: "t3" }],
    ["a tab shown without its id", { command: "agent.focus", tab: 3 }, null],
    ["settings at a row", { command: "settings.open", row: " caps " }, { kind: "settings", row: "caps" }],
    ["settings without a row", { command: "settings.open", row: null }, { kind: "settings", row: null }],
    ["a palette command", { command: "tab.git", row: null }, { kind: "palette", command: "tab.git" }],
    ["no command", { row: "caps" }, null],
    ["not an object", "agent.new", null],
    ["a list", ["agent.new"], null],
  ])("%s", (_, payload, want) => {
    expect(readAppCommand(payload)).toEqual(want);
  });

  it("runs the palette commands the window has, passes over the rest", () => {
    const ran: string[] = [];
    const actions: PaletteActions = {
      sidePanel: (p) => ran.push(`side ${p}`),
      pane: (v) => ran.push(`pane ${v}`),
      closePanels: () => ran.push("close"),
      stepTab: (s) => ran.push(`step ${s}`),
      wantingTab: () => ran.push("wanting"),
      zoom: (h) => ran.push(`zoom ${h}`),
      chatZoom: (h) => ran.push(`chat zoom ${h}`),
      fullScreen: () => ran.push("full"),
      savedChats: () => ran.push("saved"),
      settings: () => ran.push("settings"),
      palette: () => ran.push("palette"),
    };
    const commands = ["tab.git", "tab.chat", "panel.files", "tab.term", "panel.close", "agent.prev", "view.zoomIn", "view.fullscreen", "agent.wanting", "panel.schedules", "panel.workflows", "palette.open", "view.chatZoomOut", "pane.review"];
    expect(commands.map((c) => runPalette(c, actions))).toEqual(commands.map(() => true));
    expect(ran).toEqual(["pane git", "pane null", "side files", "side terminal", "close", "step -1", "zoom in", "full", "wanting", "pane schedules", "pane workflows", "palette", "chat zoom out", "pane review"]);
    expect([runPalette("office.open", actions), runPalette("constructor", actions), runPalette("toString", actions)]).toEqual([false, false, false]);
    expect(ran).toHaveLength(14);
  });

  it.each([
    ["the next one that waits, after the one on screen", "b", ["a", "d"], "d"],
    ["round the end", "c", ["a"], "a"],
    ["not the one on screen itself", "b", ["b"], null],
    ["none waits", "a", [], null],
    ["nothing on screen: the first that waits", null, ["c"], "c"],
  ])("agent.wanting goes to %s", (_, active, waiting, want) => {
    const order = ["a", "b", "c", "d"].map((id) => ({ id }));
    expect(nextWanting(order, active, (t) => waiting.includes(t.id))).toBe(want);
  });
});
