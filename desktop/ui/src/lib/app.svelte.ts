// The window's one state, fed by the backend's events. Everything the view
// shows is read from here; everything it asks goes through the typed
// commands.
import { SvelteMap } from "svelte/reactivity";
import { listen } from "./ipc";
import * as sessionsApi from "./api/sessions";
import * as approvalsApi from "./api/approvals";
import * as channelsApi from "./api/channels";
import { confirmQuit, quitApp } from "./api/app";
import { setBadgeCount, theme } from "./api/window";
import { notify } from "./api/notifications";
import { Attention, NoticeBurst, tabLabel, turnEnd, windowTitle, type Reason } from "./attention";
import {
  Conversations,
  applyAgentEvent,
  letGoEarlier,
  markSent,
  markStopping,
  newConversation,
  type Conversation,
} from "./conversation";
import { PromptQueues, keptTab, promptText, readKeptQueues, readTabMessage, type KeptQueue } from "./promptQueue";
import { ShownFailures, afterRefusal, type Unsent } from "./unsent";
import { Drafts, emptyDraft, type Draft } from "./drafts";
import { historyItems } from "./history";
import { imageSrc } from "./savedChats";
import { FrameQueue, pacedFrames } from "./frameQueue";
import {
  applyApprovalRequest,
  applyApprovalResolved,
  applySessionEvent,
  isTabInfo,
  noteAnswer,
  loadList,
  newWorkspace,
  removeTab,
} from "./workspace";
import type { ImageAttachment, TabInfo, TabKind } from "./api/types";
import { addQuestion, dropQuestion, type Question } from "./decision";
import { TaskReader, type Task } from "./tasks";
import { Places } from "./follow";
import { TurnReports, firstPrompts, readOpenedTabs } from "./family/opened";
import { startDiscussions } from "./discussions/store.svelte";
import { startAppJobs } from "./files/background.svelte";
import { startImportLinks } from "./imports/open.svelte";
import { lookingAtNoteFor } from "./seeApp/screen.svelte";
import { forgetPaneView, paneViewsFollow } from "./git/open.svelte";
import { noteDesktopTheme } from "./appControl/appearance.svelte";

export const ws = $state(newWorkspace());
paneViewsFollow(() => ws.active);

export const conversations = new Conversations(new SvelteMap<string, Conversation>(), () => {
  const conv = $state(newConversation());
  return conv;
});

export const ui = $state({
  error: null as string | null,
  newTab: false,
  // What the New tab dialog starts with when something opened it for a purpose.
  newTabWith: {} as { kind?: TabKind; agent?: string },
  savedChats: false,
  // The stored conversation the saved-conversations view opens on, once.
  savedChatWith: null as number | null,
  renaming: null as string | null,
  spendCaps: false,
  queued: {} as Record<string, number>,
  // The working tab whose closing waits for the person's answer.
  closing: null as string | null,
  // The find bar over the conversation is open.
  finding: false,
});

const queues = new PromptQueues();
const turnReports = new TurnReports();

export function openNewTab(with_: { kind?: TabKind; agent?: string } = {}): void {
  ui.newTabWith = with_;
  ui.newTab = true;
}

// Where each tab's conversation is scrolled to, kept while another tab is shown.
export const places = new Places();

// Streamed pieces are applied together, a few times a second; anything that
// must follow them flushes first.
const kStreamGapMs = 50;
// Above what the conversation view draws at once (200 items).
const kHeldItems = 250;
// A tab no view draws holds only its last few turns: shown, it reads the
// earlier ones back from its stored conversation as the person scrolls up.
const kHeldUndrawn = 40;
const agentEvents = new FrameQueue<unknown>((batch) => {
  const fresh = batch.filter((p) => {
    const event = p as { kind?: unknown; session?: unknown; message?: unknown } | null;
    if (typeof event?.session !== "string") return true;
    if (event.kind === "prompt") newTurnTasks(event.session);
    if (event.kind !== "failed" || typeof event.message !== "string") return true;
    if (!shownFailures.repeats(event.session, event.message)) return true;
    // The conversation's notice comes with the actions that fix a failed
    // start, so it takes the reason over from the kept prompt.
    const kept = unsent[event.session];
    if (kept?.reason !== event.message) return false;
    kept.reason = null;
    return true;
  });
  // A tab holds its newest turns, and every item a view draws.
  for (const tab of conversations.applyBatch(fresh)) {
    const conv = conversations.get(tab);
    const first = drawnFrom.get(tab);
    if (first === undefined) letGoEarlier(conv, kHeldUndrawn);
    else letGoEarlier(conv, kHeldItems, first - conv.base);
  }
}, pacedFrames(kStreamGapMs));

// Where in the whole conversation each shown tab's drawn items begin.
const drawnFrom = new Map<string, number>();

// The conversation view says which items it draws (null: none any more).
export function drawing(tab: string, first: number | null): void {
  if (first === null) drawnFrom.delete(tab);
  else drawnFrom.set(tab, first);
}

const noConversation = newConversation();

// For the view: a tab's conversation, made when the tab became known (a view
// must not create state while it renders).
export function conversationOf(tab: string): Conversation {
  return conversations.byTab.get(tab) ?? noConversation;
}

// Each tab's composer text, pictures and pending question.
const draftStore = $state<Record<string, Draft>>({});
export const drafts = new Drafts(draftStore, () => {
  const draft = $state(emptyDraft());
  return draft;
});

// Tabs whose stored conversation was asked for: once each.
const historyAsked = new Set<string>();

// A tab restored at start (or reopened) with a stored conversation shows it.
async function loadHistory(tab: string): Promise<void> {
  try {
    const answer = (await sessionsApi.sessionHistory(tab)) as { messages?: unknown } | null;
    const conv = conversations.byTab.get(tab);
    // Anything that arrived meanwhile is newer than the stored messages.
    if (conv && conv.items.length === 0) conv.items = historyItems(answer?.messages);
  } catch (err) {
    ui.error = String(err);
  }
}

function knowTabs(): void {
  drafts.know(ws.tabs.map((t) => t.id));
  for (const tab of ws.tabs) {
    const conv = conversations.get(tab.id);
    if (typeof tab.saved_id === "number" && conv.items.length === 0 && !historyAsked.has(tab.id)) {
      historyAsked.add(tab.id);
      void loadHistory(tab.id);
    }
  }
}

function noteQueued(tab: string): void {
  ui.queued[tab] = queues.queued(tab).length;
}

function tabOf(id: string): TabInfo | undefined {
  return ws.tabs.find((t) => t.id === id);
}

// Tabs whose prompt is out: its answer comes when its turn has ended, and
// until then the rail may still show the tab idle.
const sending = new Set<string>();

// A tab takes the next prompt when it is not in a turn, no prompt of its
// own is out and its spend is not paused by its cap.
export function canTakePrompt(id: string): boolean {
  const tab = tabOf(id);
  if (!tab || sending.has(id)) return false;
  return tab.status !== "working" && tab.status !== "blocked" && !tab.spend?.paused;
}

// A prompt the backend refused before its turn, kept for the person to
// send again; `reason` is null when the conversation already shows it.
export const unsent = $state<Record<string, Unsent>>({});
const shownFailures = new ShownFailures();

// `typed` is what the person wrote of `text`: a refused prompt is kept as that.
async function send(tab: string, text: string, images: ImageAttachment[] = [], typed = text): Promise<void> {
  agentEvents.flush();
  const conv = conversations.get(tab);
  const seen = conv.base + conv.items.length;
  const before = conv.turn;
  markSent(conv, images.map((i) => imageSrc({ type: "base64", ...i })).filter((u): u is string => u !== null));
  delete unsent[tab];
  shownFailures.forget(tab);
  sending.add(tab);
  try {
    await sessionsApi.sendPrompt(tab, text, images);
  } catch (err) {
    agentEvents.flush();
    const outcome = afterRefusal(conv, seen, typed, images, String(err));
    if (outcome.unsent) {
      unsent[tab] = outcome.unsent;
      if (conv.turn === "working") conv.turn = before;
      conv.stopping = false;
      if (outcome.unsent.reason) shownFailures.note(tab, outcome.unsent.reason);
    }
    if (outcome.notice) {
      applyAgentEvent(conv, { kind: "failed", message: outcome.notice });
      shownFailures.note(tab, outcome.notice);
    }
  } finally {
    sending.delete(tab);
    pump();
  }
}

function pump(): void {
  for (const tab of ws.tabs) {
    const next = queues.take(tab.id, canTakePrompt(tab.id));
    noteQueued(tab.id);
    if (next) void send(tab.id, promptText(next), next.images, next.text);
  }
  keepQueues();
}

// Prompts still queued are kept by the window, so a restart sends them.
const kQueuesKey = "trelvin.queuedPrompts";
const storage = () => (typeof localStorage === "undefined" ? null : localStorage);
let keptChanges = -1;
let tabsListed = false;
let queuesRestored = false;

function keepQueues(): void {
  if (!queuesRestored || queues.changes === keptChanges) return;
  keptChanges = queues.changes;
  const kept: KeptQueue[] = queues.entries().flatMap(([id, queue]) => {
    const tab = tabOf(id);
    return tab ? [{ chat: tab.saved_id, name: tab.agent_name, queue: [...queue] }] : [];
  });
  try {
    storage()?.setItem(kQueuesKey, JSON.stringify(kept));
  } catch {
    // Past what the window can keep: the texts without their pictures.
    const texts = kept.map((k) => ({ ...k, queue: k.queue.map(({ images: _, ...q }) => q) }));
    try {
      storage()?.setItem(kQueuesKey, JSON.stringify(texts));
      ui.error = "Queued pictures are too large to keep for a restart; their texts are kept.";
    } catch {
      ui.error = "The queued prompts could not be kept for a restart.";
    }
  }
}

function restoreQueues(): void {
  // Until the whole list of tabs is read, what was kept waits for it.
  if (queuesRestored || !tabsListed) return;
  for (const kept of readKeptQueues(storage()?.getItem(kQueuesKey) ?? null)) {
    const tab = keptTab(kept, ws.tabs);
    if (!tab) continue;
    queues.restore(tab.id, kept.queue);
    noteQueued(tab.id);
  }
  queuesRestored = true;
  pump();
}

// The composer's send: in order behind what the tab already has queued, at
// once when the tab is free. The new turn is followed even from above. A
// message the person typed gets its looking-at note now, from what the
// window shows as it is queued.
export function submit(tab: string, text: string, images: ImageAttachment[] = [], typed = false): void {
  if (text.trim() === "" && images.length === 0) return;
  queues.resume(tab);
  const note = typed ? lookingAtNoteFor(tab, { text, images: images.length }) : "";
  queues.addOwn(tab, text, images, note);
  places.follow(tab);
  pump();
}

export async function stop(tab: string): Promise<void> {
  queues.pause(tab);
  agentEvents.flush();
  markStopping(conversations.get(tab));
  try {
    await sessionsApi.stopTurn(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

// "Stop this tab and the tabs it opened": the backend stops their turns and
// says which tabs ("tabs-stopped"), whose queues then wait for the person.
export async function stopFamily(tab: string): Promise<void> {
  queues.hold(tab);
  try {
    await sessionsApi.stopTabFamily(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

function holdStopped(payload: unknown): void {
  if (!Array.isArray(payload)) return;
  for (const id of payload) if (typeof id === "string") queues.hold(id);
}

// Tabs out of view that got an approval card or ended their turn.
let windowFocused = typeof document === "undefined" || document.hasFocus();
const attention = new Attention((tab) => windowFocused && ws.active === tab);
// A desktop without a notification server still has the title and badge.
const burst = new NoticeBurst(
  (words) => void notify(words.title, words.body).catch(() => {}),
  (run, ms) => void setTimeout(run, ms),
);
export const titleBar = $state({ title: windowTitle(0) });

function showAttention(): void {
  const title = windowTitle(attention.count);
  if (title === titleBar.title) return;
  titleBar.title = title;
  document.title = title;
  setBadgeCount(attention.count).catch(() => {});
}

function callAttention(tab: string, reason: Reason, detail = ""): void {
  if (!attention.raise(tab)) return;
  showAttention();
  const info = tabOf(tab);
  burst.add({ tab, label: info ? tabLabel(info.title, info.agent_name) : "A tab", reason, detail });
}

function looked(tab: string | null): void {
  if (!tab || !windowFocused) return;
  attention.seen(tab);
  burst.drop(tab);
  showAttention();
}

export async function select(tab: string): Promise<void> {
  ws.active = tab;
  looked(tab);
  try {
    await sessionsApi.selectAgent(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

// Tabs closed in this run. Ids are never given again, so a record of one
// that arrives late (its stopped turn's last status) does not bring it back.
const closedTabs = new Set<string>();
const closedRecord = (p: unknown) =>
  typeof p === "object" && p !== null && closedTabs.has(String((p as { id?: unknown }).id));

// Ctrl+W and ×: a tab whose agent is at work is closed once the person says so.
export function closeTab(tab: string): Promise<void> {
  const info = tabOf(tab);
  const working = sending.has(tab) || info?.status === "working" || info?.status === "blocked";
  if (!working) return closeTabNow(tab);
  ui.closing = tab;
  return Promise.resolve();
}

// The answer is the rail as it stands after the close (a fresh tab when
// the last one went).
export async function closeTabNow(tab: string): Promise<void> {
  try {
    await listAnswered(async () => {
      const list = await sessionsApi.closeSession(tab, true);
      closedTabs.add(tab);
      forgetPaneView(tab);
      removeTab(ws, tab);
      return list;
    });
    knowTabs();
    // Channel prompts still queued for the tab will never go out.
    for (const tag of queues.forget(tab)) void channelsApi.channelDropped(tag).catch(() => {});
    keepQueues();
    turnReports.forget(tab);
    agentEvents.flush();
    conversations.forget(tab);
    drafts.forget(tab);
    places.forget(tab);
    historyAsked.delete(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

export const quit = () => told(quitApp());

// `option`: one of the agent's own answers, picked on the card.
export async function decide(id: string, approved: boolean, option?: string): Promise<void> {
  noteAnswer(ws, id, approved);
  try {
    await approvalsApi.resolveApproval(id, approved, false, option);
  } catch (err) {
    ui.error = String(err);
  }
}

// The refusal's sentence, or null when the backend took the name.
async function named(change: () => Promise<unknown>): Promise<string | null> {
  try {
    await change();
    return null;
  } catch (err) {
    return String(err);
  }
}

export const renameTab = (tab: string, title: string) => named(() => sessionsApi.renameSession(tab, title));
export const renameTabAgent = (tab: string, name: string) => named(() => sessionsApi.renameAgent(tab, name));

// A tab the backend answered with (a resumed conversation's): shown and active.
export function showTab(info: TabInfo): void {
  applySessionEvent(ws, info);
  knowTabs();
  ws.active = info.id;
}

// A command whose only answer worth showing is its refusal.
async function told(command: Promise<unknown>): Promise<void> {
  try {
    await command;
  } catch (err) {
    ui.error = String(err);
  }
}

// The person takes over a call that a parent agent was to decide.
export const escalate = (id: string) => told(approvalsApi.escalateApproval(id));

// Questions agents put to the person, oldest first.
export const questions = $state<Question[]>([]);

export const answerQuestion = (id: string, answer: string | null) => told(approvalsApi.resolveQuestion(id, answer));

// Every tab's tasks, as the backend last listed them, and per tab the ids
// its earlier turns left, which a new turn no longer shows.
export const taskList = $state({ all: [] as Task[], earlier: {} as Record<string, string[]> });

function newTurnTasks(tab: string): void {
  taskList.earlier[tab] = taskList.all.filter((t) => t.session === tab).map((t) => t.id);
}

const taskReader = new TaskReader(
  () => sessionsApi.tasks(),
  (tasks) => (taskList.all = tasks),
  (err) => (ui.error = String(err)),
);

// The tab records that arrived while a list was asked for: the list, when
// it answers, is older than they are.
const listsAsked = new Set<Map<string, unknown>>();

async function listAnswered(ask: () => Promise<unknown>): Promise<void> {
  const during = new Map<string, unknown>();
  listsAsked.add(during);
  try {
    const list = await ask();
    loadList(ws, list);
    for (const p of during.values()) if (!closedRecord(p)) applySessionEvent(ws, p);
  } finally {
    listsAsked.delete(during);
  }
}

export async function refreshTabs(): Promise<void> {
  try {
    await listAnswered(() => sessionsApi.listAgents());
    tabsListed = true;
    // A list asked for before a close answered may still hold the tab.
    for (const id of closedTabs) if (tabOf(id)) removeTab(ws, id);
    knowTabs();
  } catch (err) {
    ui.error = String(err);
  }
}

let started = false;

export function start(): void {
  if (started) return;
  started = true;
  listen("agent-event", (p) => {
    agentEvents.push(p);
    const report = turnReports.follow(p, tabOf);
    if (report) {
      queues.receive(report);
      noteQueued(report.id);
      pump();
    }
  });
  listen("session-event", (p) => {
    agentEvents.flush();
    // A bare id: tabs were closed elsewhere and this is the active one now.
    if (typeof p === "string") {
      // What came before the close may name a closed tab; the list asked for now knows.
      for (const during of listsAsked) during.clear();
      void refreshTabs().then(restoreQueues);
      return;
    }
    if (closedRecord(p)) return;
    const before = typeof p === "object" && p !== null ? tabOf((p as TabInfo).id)?.status : undefined;
    applySessionEvent(ws, p);
    if (isTabInfo(p)) for (const during of listsAsked) during.set(p.id, p);
    knowTabs();
    const after = typeof p === "object" && p !== null ? tabOf((p as TabInfo).id) : undefined;
    const ended = after ? turnEnd(before, after.status) : null;
    if (after && ended) callAttention(after.id, ended);
    pump();
  });
  const held = (p: unknown) => {
    const id = typeof p === "object" && p !== null ? (p as { id?: unknown }).id : undefined;
    const known = ws.held.some((h) => h.id === id);
    applyApprovalRequest(ws, p);
    const call = ws.held.find((h) => h.id === id);
    if (!known && call?.session_id) callAttention(call.session_id, "approval", call.sql);
  };
  listen("approval-request", held);
  listen("approval-held", held);
  listen("approval-resolved", (p) => applyApprovalResolved(ws, p));
  listen("task-event", () => taskReader.poke());
  listen("question-request", (p) => addQuestion(questions, p));
  listen("tabs-stopped", holdStopped);
  listen("question-resolved", (p) => dropQuestion(questions, p));
  listen("tab-message", (p) => {
    const message = readTabMessage(p);
    if (!message) return;
    queues.receive(message);
    noteQueued(message.id);
    pump();
  });
  // Tabs an agent opened start with their instructions, once the window
  // knows them and they are idle.
  listen("tabs-opened", (p) => {
    const prompts = firstPrompts(readOpenedTabs(p));
    for (const m of prompts) {
      queues.receive(m);
      noteQueued(m.id);
    }
    if (prompts.some((m) => !tabOf(m.id))) void refreshTabs().then(pump);
    else pump();
  });
  // The backend asks the person with its native dialog, in the page's words.
  listen("quit-ask", (p) => {
    const busy = typeof p === "number" && p > 0 ? p : 1;
    const one = busy === 1;
    const message = `${busy} ${one ? "agent is" : "agents are"} still working. ${one ? "It stops" : "They stop"} when you quit.`;
    void confirmQuit("Quit Trelvin?", message, "Quit", "Cancel").catch((err) => (ui.error = String(err)));
  });
  // Light and dark follow the desktop's setting, while the theme is "system".
  listen("theme-changed", noteDesktopTheme);
  theme().then(noteDesktopTheme, () => {});
  window.addEventListener("focus", () => {
    windowFocused = true;
    looked(ws.active);
  });
  window.addEventListener("blur", () => (windowFocused = false));
  // A key or a click in the page is the person at this window, whether or
  // not a focus event came first.
  for (const kind of ["keydown", "pointerdown"])
    window.addEventListener(kind, () => {
      if (windowFocused) return;
      windowFocused = true;
      looked(ws.active);
    }, { capture: true, passive: true });
  void refreshTabs().then(restoreQueues);
  taskReader.poke();
  startDiscussions();
  startAppJobs();
  startImportLinks();
}
