// The screen state of the tab on screen, read from the window's state and
// its page at the moment of a request, and the view tracker fed as the
// person moves between views.
import { conversationOf, ws } from "../app.svelte";
import { paneView } from "../git/open.svelte";
import { panels } from "../panels.svelte";
import { settings } from "../settings/open.svelte";
import { answerSeeApp, type SeeAppWindow } from "./answer";
import { lookingAtNote, type Outgoing } from "./lookingAt";
import { readLookingAt } from "./setting";
import { collectPage, firstMessageOnScreen, textOf, type LaidOut } from "./collect";
import { describe, whoWrote, type ScreenState } from "./describe";
import { needsFor, sideEditorFile, tracker, viewDetails, viewSnapshot } from "./parts";

const kSideViews: Record<string, string> = { sql: "sql", files: "files", terminal: "term" };

// What the tab area shows: a pane that stands in for the conversation, the
// SQL, files or terminal panel the person works in, else the chat.
export function currentView(): string {
  if (paneView.shown) return paneView.shown;
  const side = panels.side ? kSideViews[panels.side] : undefined;
  return side ?? "chat";
}

// Follows the view from the window's start; the view being left is read
// before it goes.
export function startViewTracking(): () => void {
  return $effect.root(() => {
    $effect.pre(() => {
      const view = currentView();
      tracker.change(view, Date.now(), viewSnapshot);
    });
  });
}

export function screenState(doc: Document, now: number, laidOut?: LaidOut): ScreenState {
  const state: ScreenState = {};
  const tab = ws.tabs.find((t) => t.id === ws.active);
  if (tab) {
    if (tab.group) state.space = tab.group;
    // The whole path where the tab has one; a remote tab has its folder only.
    const folder = tab.path || tab.folder;
    if (folder) state.folder = folder;
    state.tab = tab.title || tab.agent_name;
    state.agent = tab.agent_name;
    if (tab.status !== "idle") state.status = tab.status;
  }
  const view = currentView();
  tracker.change(view, now, viewSnapshot);
  state.view = view;
  Object.assign(state, viewDetails(view));
  if (view === "chat") {
    if (tracker.left) state.before = tracker.left;
    if (tab) {
      const at = firstMessageOnScreen(doc.querySelector(".conversation"), laidOut);
      const item = at === null ? undefined : conversationOf(tab.id).items[at];
      const who = item ? whoWrote(item, tab.agent_name) : null;
      if (who) state.top = { who };
    }
  }
  const side = sideEditorFile();
  if (side) state.side = { ...side, line: side.line ?? tracker.lineOf(side.path) };
  const settingsDialog = doc.querySelector(".settings[role='dialog']");
  if (settings.page !== null && settingsDialog) {
    const row = settingsDialog.querySelector(".settings-nav [aria-current='page']");
    state.settings = row ? textOf(row, 200) : settings.page;
  }
  const sidePanel = panels.side && !kSideViews[panels.side] ? doc.querySelector("aside.side-panel") : null;
  const page = collectPage(doc, {
    laidOut,
    ownLines: (dialog) => dialog === settingsDialog,
    panel: sidePanel,
    panelName: panels.side === "jobs" ? "Jobs" : undefined,
  });
  if (page.panel) state.panel = page.panel;
  if (page.dialogs.length) state.dialogs = page.dialogs;
  if (page.errors.length) state.errors = page.errors;
  if (page.toast) state.toast = page.toast;
  if (page.banners.length) state.banners = page.banners;
  if (tab) {
    const needs = needsFor(tab.id);
    if (needs.length) state.needs = needs;
  }
  if (page.selection) state.selection = page.selection;
  state.window = page.window;
  return state;
}

export function describeScreen(doc: Document = document, now = Date.now(), laidOut?: LaidOut): string {
  return describe(screenState(doc, now, laidOut), now);
}

export const seeAppWindow: SeeAppWindow = {
  isOpenTab: (id) => ws.tabs.some((t) => t.id === id),
  onScreen: () => ws.active ?? null,
  describeOnScreen: () => describeScreen(),
};

// The note for a message the person sends in `tab`, decided now: the
// window's answer to see_app for that tab, framed; "" when none is due.
export function lookingAtNoteFor(tab: string, message: Outgoing): string {
  const storage = typeof localStorage === "undefined" ? null : localStorage;
  return lookingAtNote(readLookingAt(storage), message, () => answerSeeApp({ session: tab }, seeAppWindow));
}
