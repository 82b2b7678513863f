import { describe, expect, it } from "vitest";
import { kSettings } from "../appControl/settings";
import { choiceLabel, settingLabel } from "./general";

describe("the General page in words", () => {
  it.each([
    ["editorTheme", "auto", "Follows the theme"],
    ["editorTheme", "solarized-dark", "Solarized Dark"],
    ["editorTheme", "github-light", "GitHub Light"],
    ["cam", "true", "On"],
    ["keyHints", "false", "Off"],
    ["language", "zh-Hant", "繁體中文"],
    ["mode", "contrast", "High contrast"],
    ["font", "ibmplex", "IBM Plex Mono"],
    ["fontSize", "14", "14"],
    ["toolbarPos", "ribbon", "Ribbon above the tabs"],
    ["accent", "teal", "Teal"],
  ])("shows %s = %s as %s", (key, value, text) => {
    expect(choiceLabel(key, value)).toBe(text);
  });

  it("names every setting in words, never by its key", () => {
    for (const { key } of kSettings) expect(settingLabel(key), key).not.toBe(key);
  });
});
