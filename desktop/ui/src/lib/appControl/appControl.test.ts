import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { answerRequest, windowHandlers } from "../appInvoke";
import { describeAppControl } from "./describe";
import { changeSetting, changeToolbar, kOpenedBeside, openFileBeside, type BesideFile } from "./handlers";
import { LayoutStore, applyToolbarOp, defaultLayout, kLayoutKey, readLayout, type Layout } from "./layout";
import { appControlHandlers } from "./page.svelte";
import { SettingsStore, kDefaultSettings, kSettingsKey, readSettings } from "./settings";

function memory(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), items };
}

function attempt(f: () => string): { ok: string } | { error: string } {
  try {
    return { ok: f() };
  } catch (err) {
    return { error: (err as Error).message };
  }
}

describe("app_setting", () => {
  const cases: [string, string | undefined, { ok: string } | { error: string }, unknown?][] = [
    ["fontSize", " 14 ", { ok: "Set `fontSize` to ` 14 `." }, 14],
    ["fontSize", "17", { error: '`17` is not a value for `fontSize`. Allowed: "11", "12", "13", "14", "15", "16".' }],
    ["zoom", "2.5", { error: '`2.5` is not a value for `zoom`. Allowed: "0.5 … 2, in steps of 0.1".' }],
    ["zoom", "1.26", { ok: "Set `zoom` to `1.26`." }, 1.3],
    ["chatZoom", " 0.5", { ok: "Set `chatZoom` to ` 0.5`." }, 0.5],
    ["zoom", "1e0", { error: '`1e0` is not a value for `zoom`. Allowed: "0.5 … 2, in steps of 0.1".' }],
    ["cam", "true", { ok: "Set `cam` to `true`." }, true],
    ["keyHints", "False", { error: '`False` is not a value for `keyHints`. Allowed: "true", "false".' }],
    ["newTabAgent", "", { ok: "Set `newTabAgent` to ``." }, ""],
    ["managerAgent", "acp:claude-code_2.x", { ok: "Set `managerAgent` to `acp:claude-code_2.x`." }, "acp:claude-code_2.x"],
    ["summaryAgent", "acp:" + "a".repeat(65), { error: expect.stringContaining("is not a value for `summaryAgent`. Allowed: \"\", \"acp:<agent id>") }],
    ["newTabAgent", "claude", { error: expect.stringContaining("`claude` is not a value for `newTabAgent`.") }],
    ["managerModel", undefined, { ok: "Set `managerModel` to ``." }, ""],
    ["tibbetModel", "a\nb", { error: expect.stringContaining("is not a value for `tibbetModel`.") }],
    ["summaryModel", "é".repeat(200), { ok: `Set \`summaryModel\` to \`${"é".repeat(200)}\`.` }, "é".repeat(200)],
    ["summaryModel", "x".repeat(201), { error: expect.stringContaining("is not a value for `summaryModel`.") }],
    ["tibbetSource", "ollama", { ok: "Set `tibbetSource` to `ollama`." }, "ollama"],
    ["tibbetSource", "", { ok: "Set `tibbetSource` to ``." }, ""],
    ["mode", "", { error: '`` is not a value for `mode`. Allowed: "system", "dark", "light", "dim", "contrast".' }],
    ["pet", "", { error: expect.stringContaining("`` is not a value for `pet`.") }],
    ["prefixKey", "off", { ok: "Set `prefixKey` to `off`." }, null],
    ["prefixKey", "ctrl+shift+a", { ok: "Set `prefixKey` to `ctrl+shift+a`." }, "ctrl+shift+a"],
    ["prefixKey", "ctrl+A", { error: '`ctrl+A` is not a value for `prefixKey`. Allowed: "off", "<combo, e.g. ctrl+a>".' }],
    ["prefixKey", "a", { error: expect.stringContaining("`a` is not a value for `prefixKey`.") }],
    ["prefixKey", "hyper+a", { error: expect.stringContaining("`hyper+a` is not a value") }],
    [
      "closeChoice",
      "archive",
      {
        error:
          '`closeChoice` is not an agent\'s to change: whether closing a tab archives its work is the person’s to set. Open Settings at it with ui settings.open (key = "closeTab") and ask the person.',
      },
    ],
    ["parentApprovalScope", "own", { error: expect.stringContaining('(key = "parentApprovals")') }],
    ["theme", "dark", { error: expect.stringMatching(/^`theme` is not a setting I can change\. One of: language, mode, accent, .*, pet\.$/) }],
  ];
  it.each(cases)("%s = %j", (key, value, want, stored) => {
    const storage = memory();
    const store = new SettingsStore(storage);
    const got = attempt(() => changeSetting(store, value === undefined ? { key } : { key, value }));
    expect(got).toEqual(want);
    if ("ok" in want) {
      expect(store.get(key)).toBe(stored);
      expect(JSON.parse(storage.items.get(kSettingsKey)!)[key]).toBe(stored);
    } else {
      expect(storage.items.size).toBe(0);
      expect(store.values).toEqual(kDefaultSettings);
    }
  });

  it("reads stored settings defensively and tells listeners of a change", () => {
    expect(readSettings("{not json")).toEqual(kDefaultSettings);
    expect(readSettings(JSON.stringify({ fontSize: 99, cam: true, mode: "dark", zoom: 1.3, closeChoice: "archive", other: 1 }))).toEqual({
      ...kDefaultSettings,
      cam: true,
      mode: "dark",
      zoom: 1.3,
      closeChoice: "archive",
    });
    const store = new SettingsStore(memory({ [kSettingsKey]: JSON.stringify({ prefixKey: null, accent: "ice" }) }));
    expect(store.get("accent")).toBe("ice");
    const seen: unknown[] = [];
    store.onChange((v) => seen.push(v.accent));
    changeSetting(store, { key: "accent", value: "rose" });
    expect(seen).toEqual(["rose"]);
  });
});

describe("app_toolbar", () => {
  const hidden = (...sections: string[]): Layout => ({ ...defaultLayout(), sectionHidden: sections });
  const cases: [string, Layout, string, string, { ok: string } | { error: string }, Partial<Layout>?][] = [
    ["left on the first pinned changes nothing", defaultLayout(), "left", "visuals", { ok: "Done: left visuals." }, {}],
    ["right swaps", defaultLayout(), "right", "visuals", { ok: "Done: right visuals." }, { titlebar: ["files", "visuals", "checkpoints", "git", "ship", "jobs"] }],
    ["right at the end", defaultLayout(), "right", "jobs", { ok: "Done: right jobs." }, {}],
    ["left of one not pinned", defaultLayout(), "left", "zen", { error: "`zen` is not pinned; pin it first." }],
    ["pin appends", defaultLayout(), "pin", "zen", { ok: "Done: pin zen." }, { titlebar: [...defaultLayout().titlebar, "zen"] }],
    ["pin twice", defaultLayout(), "pin", "git", { ok: "Done: pin git." }, {}],
    ["unpin", defaultLayout(), "unpin", "git", { ok: "Done: unpin git." }, { titlebar: ["visuals", "files", "checkpoints", "ship", "jobs"] }],
    ["rail_hide", defaultLayout(), "rail_hide", "stats", { ok: "Done: rail_hide stats." }, { railHidden: ["stats"] }],
    ["rail op on a titlebar-only feature", defaultLayout(), "rail_hide", "zen", { error: expect.stringMatching(/^`zen` is not something `rail_hide` acts on\. One of: visuals, files, .*, compare\.$/) }],
    ["section_hide of the last showing", hidden("spaces", "agents"), "section_hide", "connections", { error: "`connections` is the last section showing; one always stays." }],
    ["section_hide of one hidden already", hidden("spaces", "agents"), "section_hide", "agents", { ok: "Done: section_hide agents." }, {}],
    ["section_hide", hidden("spaces"), "section_hide", "agents", { ok: "Done: section_hide agents." }, { sectionHidden: ["spaces", "agents"] }],
    ["section_show", hidden("spaces"), "section_show", "spaces", { ok: "Done: section_show spaces." }, { sectionHidden: [] }],
    ["section_up at the top", defaultLayout(), "section_up", "spaces", { ok: "Done: section_up spaces." }, {}],
    ["section_down", defaultLayout(), "section_down", "spaces", { ok: "Done: section_down spaces." }, { sectionOrder: ["agents", "spaces", "connections"] }],
    ["a section op on a feature", defaultLayout(), "section_up", "files", { error: "`files` is not something `section_up` acts on. One of: spaces, agents, connections." }],
    ["an unknown op", defaultLayout(), "move", "files", { error: "`move` is not a toolbar op. One of: pin, unpin, left, right, rail_show, rail_hide, section_show, section_hide, section_up, section_down." }],
  ];
  it.each(cases)("%s", (_what, start, op, key, want, change) => {
    const storage = memory({ [kLayoutKey]: JSON.stringify(start) });
    const record = new LayoutStore(storage);
    const closed: string[] = [];
    expect(attempt(() => changeToolbar(record, { op, key }, (p) => closed.push(p)))).toEqual(want);
    expect(record.layout).toEqual({ ...start, ...(change ?? {}) });
    expect(JSON.parse(storage.items.get(kLayoutKey)!)).toEqual(record.layout);
    expect(closed).toEqual(op === "rail_hide" && "ok" in want ? [key] : []);
  });

  it("never changes the layout it is given and reads a stored one defensively", () => {
    const start = defaultLayout();
    applyToolbarOp(start, "pin", "zen");
    expect(start).toEqual(defaultLayout());
    expect(readLayout("[1]")).toEqual(defaultLayout());
    expect(readLayout(JSON.stringify({ titlebar: ["zen", "nope", "zen"], sectionOrder: ["connections"], sectionHidden: ["spaces", "agents", "connections"] }))).toEqual({
      titlebar: ["zen"],
      railHidden: [],
      sectionOrder: ["connections", "spaces", "agents"],
      sectionHidden: ["spaces", "agents"],
    });
  });
});

describe("open_file_beside", () => {
  const open = (args: Record<string, unknown>) => {
    const opened: BesideFile[] = [];
    const got = attempt(() => openFileBeside(args, (s) => s === "t1", (f) => opened.push(f)));
    return { got, opened };
  };
  it.each([
    [{ session: "t1" }, { error: "`path` is required." }, []],
    [{ session: "t1", path: "  " }, { error: "`path` is required." }, []],
    [{ session: "t9", path: "/a" }, { error: "No such tab." }, []],
    [{ session: "t1", path: " /a/b.ts ", line: 3 }, { ok: kOpenedBeside }, [{ session: "t1", path: "/a/b.ts", line: 3 }]],
    [{ session: "t1", path: "/a", line: 0 }, { ok: kOpenedBeside }, [{ session: "t1", path: "/a", line: null }]],
    [{ session: "t1", path: "/a", line: 2.5 }, { ok: kOpenedBeside }, [{ session: "t1", path: "/a", line: null }]],
    [
      { session: "t1", path: "a.ts", root: "/p/", tree: [{ path: "d1/a.ts", is_dir: false }, { path: "d2/a.ts", is_dir: false }] },
      { ok: kOpenedBeside },
      [{ session: "t1", path: "/p/d1/a.ts", line: null }],
    ],
  ])("%j", (args, want, opened) => {
    expect(open(args)).toEqual({ got: want, opened });
  });
});

describe("the window's handlers", () => {
  it("answer through the request channel, failures as errors", async () => {
    const settings = new SettingsStore(memory());
    const handlers = windowHandlers(() => null, appControlHandlers({ isOpenTab: () => true, settings, layout: new LayoutStore(memory()) }));
    const none = { emit: async () => {}, invokeByName: async () => "from the backend" };
    expect(await answerRequest({ id: 1, cmd: "app_setting", args: { key: "font", value: "fira" } }, handlers, none)).toEqual({
      id: 1,
      ok: true,
      result: "Set `font` to `fira`.",
    });
    expect(settings.get("font")).toBe("fira");
    expect(await answerRequest({ id: 2, cmd: "app_toolbar", args: { op: "pin", key: "x" } }, handlers, none)).toMatchObject({
      id: 2,
      ok: false,
      error: expect.stringContaining("`x` is not something `pin` acts on."),
    });
    expect(await answerRequest({ id: 3, cmd: "app_control_describe", args: {} }, handlers, none)).toEqual({ id: 3, ok: true, result: describeAppControl() });
  });

  it("describe settings, refusals, toolbar and rows as the golden text", () => {
    const golden = readFileSync(new URL("./describe.golden.txt", import.meta.url), "utf8");
    expect(describeAppControl() + "\n").toBe(golden);
  });
});
