// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { collectPage, errorsIn, firstMessageOnScreen, isVisible, textOf } from "./collect";

// jsdom lays nothing out: everything not hidden counts as laid out.
const laidOut = () => true;

function page(html: string): Document {
  document.body.innerHTML = html;
  document.documentElement.dataset.theme = "dark";
  return document;
}

describe("what the page shows", () => {
  it("honours hidden and aria-hidden ancestors", () => {
    const doc = page(`
      <div id="a"><p id="p1">shown</p></div>
      <div hidden><p id="p2">x</p></div>
      <div aria-hidden="true"><div><p id="p3">x</p></div></div>
      <div aria-hidden="false"><p id="p4">y</p></div>`);
    const seen = ["p1", "p2", "p3", "p4"].map((id) => isVisible(doc.getElementById(id)!, laidOut));
    expect(seen).toEqual([true, false, false, true]);
    expect(isVisible(doc.getElementById("p1")!, () => false)).toBe(false);
  });

  it("reads text as a person does, without controls or hidden parts", () => {
    const doc = page(`<div id="t"><p>Could   not</p><p>connect<b>ed</b></p><button>×</button><span hidden>secret</span><textarea>draft</textarea></div>`);
    expect(textOf(doc.getElementById("t")!)).toBe("Could not connected");
    // Nesting past any the window draws is not walked.
    const deep = doc.createElement("div");
    let at: HTMLElement = deep;
    for (let i = 0; i < 300; i++) at = at.appendChild(doc.createElement("span"));
    at.textContent = "bottom";
    deep.prepend("top ");
    expect(textOf(deep)).toBe("top");
  });

  it("collects errors, the toast, banners and dialogs, distinct and bounded", () => {
    const doc = page(`
      <div class="notices" role="status"><div class="notice"><span>History is not being saved</span><button>Open file</button></div></div>
      <p class="error" role="alert">Connection refused</p>
      <p class="git-error" role="alert">Connection refused</p>
      <p class="error">Disk full</p>
      <p role="alert">A</p><p role="alert">B</p><p role="alert">C</p>
      <div hidden><p role="alert">hidden error</p></div>
      <details class="msg tool error"><summary>failed call</summary></details>
      <p class="note" role="status">Saved.</p><p class="note" role="status">Disk full</p>
      <p role="status">two</p><p role="status">three</p>
      <div class="working" role="status" aria-label="The agent is working">…</div>
      <div class="toast" role="alert">Could not save <button aria-label="Dismiss">×</button></div>
      <div role="dialog" aria-label="New tab"><p>Pick a folder</p></div>
      <div role="alertdialog" aria-labelledby="h"><h3 id="h">Unsaved edit</h3><p>Save first?</p></div>
      <div class="settings" role="dialog" aria-label="Settings">Agents</div>`);
    const shown = collectPage(doc, { laidOut, ownLines: (d) => d.classList.contains("settings") });
    expect(shown.errors).toEqual(["Connection refused", "Disk full", "A", "B"]);
    expect(shown.toast).toBe("Could not save");
    expect(shown.banners).toEqual(["History is not being saved", "Saved.", "two"]);
    expect(shown.dialogs).toEqual(["New tab — Pick a folder", "Unsaved edit — Unsaved edit Save first?"]);
    expect(shown.window.theme).toBe("dark");
    expect(shown.window.width).toBeGreaterThan(0);
  });

  it("names the right panel by its label, else its heading, and reads a bounded part of a huge one", () => {
    const doc = page(`<aside id="a"><h3>Jobs</h3><p>${"row ".repeat(250_000)}</p></aside><aside id="b" aria-label="Checks"><p>ok</p></aside>`);
    const huge = collectPage(doc, { laidOut, panel: doc.getElementById("a") });
    expect(huge.panel?.name).toBe("Jobs");
    expect(huge.panel!.text.length).toBeLessThanOrEqual(16_384);
    expect(collectPage(doc, { laidOut, panel: doc.getElementById("b") }).panel).toEqual({ name: "Checks", text: "ok" });
    expect(collectPage(doc, { laidOut, panel: doc.getElementById("b"), panelName: "Jobs" }).panel?.name).toBe("Jobs");
  });

  it("takes an editor's labelled selection before the page's", () => {
    const doc = page(`<p id="p">pick me</p>`);
    const range = doc.createRange();
    range.selectNodeContents(doc.getElementById("p")!);
    doc.getSelection()!.removeAllRanges();
    doc.getSelection()!.addRange(range);
    expect(collectPage(doc, { laidOut }).selection).toEqual({ text: "pick me" });
    expect(collectPage(doc, { laidOut, selection: { label: "a.ts:3", text: "x" } }).selection).toEqual({ label: "a.ts:3", text: "x" });
    doc.getSelection()!.removeAllRanges();
    expect(collectPage(doc, { laidOut }).selection).toBeUndefined();
  });

  it("finds a hidden view's errors and the first message on screen", () => {
    const doc = page(`<section id="v" hidden><p class="error" role="alert">relation t does not exist</p><p class="error">x</p><p class="error">y</p></section>
      <div class="conversation"><div class="msg notice">n</div><div class="msg user" data-item="2" hidden>h</div><div class="msg assistant" data-item="3">a</div></div>`);
    expect(errorsIn(doc.getElementById("v"))).toEqual(["relation t does not exist", "x"]);
    expect(errorsIn(null)).toEqual([]);
    expect(firstMessageOnScreen(doc.querySelector(".conversation"), laidOut)).toBe(3);
    expect(firstMessageOnScreen(null, laidOut)).toBeNull();
  });
});

describe("an editor's selection", () => {
  it("is labelled with its file and line or lines", async () => {
    const { editorSelection } = await import("./collect");
    const doc = page(`<textarea data-see-path="/p/a.ts"></textarea><textarea id="plain"></textarea>`);
    const area = doc.querySelector("textarea")!;
    area.value = "one\ntwo\nthree\nfour";
    area.focus();
    const cases: [number, number, { label: string; text: string } | null][] = [
      [4, 7, { label: "/p/a.ts:2", text: "two" }],
      [4, 13, { label: "/p/a.ts:2-3", text: "two\nthree" }],
      [4, 8, { label: "/p/a.ts:2", text: "two\n" }],
      [5, 5, null],
    ];
    for (const [start, end, want] of cases) {
      area.setSelectionRange(start, end);
      expect(editorSelection(doc), `${start}-${end}`).toEqual(want);
    }
    area.setSelectionRange(4, 7);
    expect(collectPage(doc, { laidOut }).selection).toEqual({ label: "/p/a.ts:2", text: "two" });
    const plain = doc.getElementById("plain") as HTMLTextAreaElement;
    plain.value = "x y";
    plain.focus();
    plain.setSelectionRange(0, 3);
    expect(editorSelection(doc)).toBeNull();
  });
});
