import { describe, expect, it } from "vitest";
import { KeyBindings, defaultsText, kDefaults, parseChord } from "./bindings";
import { storedZoom, zoomStep } from "./zoom";

type Press = Partial<Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">>;
const press = (p: Press) =>
  ({ key: "", code: "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...p }) as KeyboardEvent;

describe("key bindings", () => {
  it.each([
    ["Ctrl+T", { ctrl: true, shift: false, alt: false, meta: false, key: "t" }],
    ["ctrl+shift+Tab", { ctrl: true, shift: true, alt: false, meta: false, key: "tab" }],
    ["Ctrl++", { ctrl: true, shift: false, alt: false, meta: false, key: "+" }],
    ["Alt+F11", { ctrl: false, shift: false, alt: true, meta: false, key: "f11" }],
    ["Ctrl+", null],
    ["Ctrl+Shift", null],
    ["Hyper+K", null],
    ["", null],
    ["Ctrl+" + "x".repeat(80), null],
  ])("reads the chord %j", (text, chord) => {
    expect(parseChord(text)).toEqual(chord);
  });

  it.each<[Press, string | null]>([
    [{ key: "t", ctrlKey: true }, "new_tab"],
    [{ key: "T", ctrlKey: true, shiftKey: true }, null],
    [{ key: "Tab", code: "Tab", ctrlKey: true }, "next_tab"],
    // Shift+Tab comes named by its code alone.
    [{ key: "Unidentified", code: "Tab", ctrlKey: true, shiftKey: true }, "previous_tab"],
    [{ key: "=", ctrlKey: true }, "zoom_in"],
    [{ key: "+", ctrlKey: true, shiftKey: true }, "zoom_in"],
    [{ key: "-", ctrlKey: true }, "zoom_out"],
    [{ key: "0", ctrlKey: true }, "zoom_reset"],
    [{ key: "F11" }, "full_screen"],
    [{ key: "t", ctrlKey: true, altKey: true }, null],
    [{ key: "t" }, null],
  ])("the defaults take the press %j as %s", (event, action) => {
    expect(new KeyBindings().actionOf(press(event))).toBe(action);
  });

  it("takes the person's chords over the defaults and says what it could not take", () => {
    const keys = new KeyBindings({ new_tab: "Ctrl+N", zoom_in: "Ctrl+Up Ctrl+=", quit: "", frobnicate: "Ctrl+F", close_tab: "Ctrl+" });
    expect(keys.actionOf(press({ key: "n", ctrlKey: true }))).toBe("new_tab");
    expect(keys.actionOf(press({ key: "t", ctrlKey: true }))).toBeNull();
    expect(keys.actionOf(press({ key: "ArrowUp", ctrlKey: true }))).toBe("zoom_in");
    expect(keys.actionOf(press({ key: "q", ctrlKey: true }))).toBeNull();
    // A chord that cannot be read leaves the action without one.
    expect(keys.actionOf(press({ key: "w", ctrlKey: true }))).toBeNull();
    expect(keys.problems).toEqual(["frobnicate is no action of this window.", '"Ctrl+" for close_tab is not a key.']);
    expect(keys.shown("zoom_in")).toBe("Ctrl+Up or Ctrl+=");
  });

  it("writes the defaults as a file the bindings read back", () => {
    const read = JSON.parse(defaultsText());
    expect(read).toEqual(kDefaults);
    expect(new KeyBindings(read).problems).toEqual([]);
  });

  it.each([
    [1, true, 1.1],
    [1, false, 0.9],
    [2, true, 2],
    [0.5, false, 0.5],
    [1.3, true, 1.5],
    [1.3, false, 1.25],
  ])("zooms from %f %s to %f", (from, up, to) => {
    expect(zoomStep(from, up)).toBe(to);
  });

  it.each([
    ["1.25", 1.25],
    ["0.5", 0.5],
    [null, null],
    ["", null],
    ["3", null],
    ["1.3", null],
    ["NaN", null],
    ["1e400", null],
  ])("keeps the stored zoom %s as %s", (raw, factor) => {
    expect(storedZoom(raw)).toBe(factor);
  });
});
