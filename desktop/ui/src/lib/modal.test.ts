// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { modal, wrapTab } from "./modal";

afterEach(() => (document.body.innerHTML = ""));

function dialog(): HTMLElement {
  document.body.innerHTML = `
    <textarea id="behind"></textarea>
    <div id="d" role="dialog" aria-modal="true" tabindex="-1">
      <input id="a" /><button id="off" disabled>x</button><input id="hid" hidden /><button id="b">ok</button>
    </div>`;
  return document.getElementById("d")!;
}

const key = (target: Element, init: KeyboardEventInit) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};

describe("a dialog and the keyboard", () => {
  it.each([
    ["Tab on the last control goes to the first", "b", false, "a"],
    ["Shift+Tab on the first goes to the last", "a", true, "b"],
    ["Tab from outside goes to the first", "behind", false, "a"],
    ["Tab in the middle is left to the page", "a", false, null],
  ])("%s", (_name, from, back, to) => {
    const d = dialog();
    expect(wrapTab(d, document.getElementById(from), back)?.id ?? null).toBe(to);
  });

  it("takes the focus from the field behind it, closes on Escape and gives the focus back", () => {
    const d = dialog();
    const behind = document.getElementById("behind")!;
    behind.focus();
    const close = vi.fn();
    const action = modal(d, close);
    expect(document.activeElement?.id).toBe("a");
    document.getElementById("b")!.focus();
    const tab = key(document.activeElement!, { key: "Tab" });
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe("a");
    // Shift+Tab as the window's engine reports it.
    key(document.activeElement!, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(document.activeElement?.id).toBe("b");
    const esc = key(document.activeElement!, { key: "Escape" });
    expect(esc.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    action.destroy();
    expect(document.activeElement).toBe(behind);
  });
});
