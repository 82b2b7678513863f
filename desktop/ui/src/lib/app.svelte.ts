// The window's one state, fed by the backend's events. Everything the view
// shows is read from here; everything it asks goes through the typed
// commands.
import { SvelteMap } from "svelte/reactivity";
import { listen } from "./ipc";
import * as sessionsApi from "./api/sessions";
import * as approvalsApi from "./api/approvals";
import { confirmQuit } from "./api/app";
import { theme } from "./api/window";
import { Conversations, applyAgentEvent, markSent, newConversation, type Conversation } from "./conversation";
import { PromptQueues, readTabMessage } from "./promptQueue";
import { FrameQueue, pacedFrames } from "./frameQueue";
import {
  applyApprovalRequest,
  applyApprovalResolved,
  applySessionEvent,
  loadList,
  newWorkspace,
  removeTab,
} from "./workspace";
import type { ImageAttachment, TabInfo } from "./api/types";
import { addQuestion, dropQuestion, type Question } from "./decision";
import { TaskReader, type Task } from "./tasks";
import { Places } from "./follow";

export const ws = $state(newWorkspace());

export const conversations = new Conversations(new SvelteMap<string, Conversation>(), () => {
  const conv = $state(newConversation());
  return conv;
});

export const ui = $state({
  error: null as string | null,
  newTab: false,
  savedChats: false,
  renaming: null as string | null,
  spendCaps: false,
  queued: {} as Record<string, number>,
});

const queues = new PromptQueues();

// Where each tab's conversation is scrolled to, kept while another tab is shown.
export const places = new Places();

// Streamed pieces are applied together, a few times a second; anything that
// must follow them flushes first.
const kStreamGapMs = 50;
const agentEvents = new FrameQueue<unknown>((batch) => conversations.applyBatch(batch), pacedFrames(kStreamGapMs));

const noConversation = newConversation();

// For the view: a tab's conversation, made when the tab became known (a view
// must not create state while it renders).
export function conversationOf(tab: string): Conversation {
  return conversations.byTab.get(tab) ?? noConversation;
}

function knowTabs(): void {
  for (const tab of ws.tabs) conversations.get(tab.id);
}

function noteQueued(tab: string): void {
  ui.queued[tab] = queues.queued(tab).length;
}

function tabOf(id: string): TabInfo | undefined {
  return ws.tabs.find((t) => t.id === id);
}

// A tab takes the next prompt when it is not in a turn and its spend is not
// paused by its cap.
export function canTakePrompt(id: string): boolean {
  const tab = tabOf(id);
  if (!tab) return false;
  return tab.status !== "working" && tab.status !== "blocked" && !tab.spend?.paused;
}

async function send(tab: string, text: string, images: ImageAttachment[] = []): Promise<void> {
  agentEvents.flush();
  const conv = conversations.get(tab);
  markSent(conv);
  try {
    await sessionsApi.sendPrompt(tab, text, images);
  } catch (err) {
    applyAgentEvent(conv, { kind: "failed", message: String(err) });
  }
}

function pump(): void {
  for (const tab of ws.tabs) {
    const next = queues.take(tab.id, canTakePrompt(tab.id));
    noteQueued(tab.id);
    if (next) void send(tab.id, next.text, next.images);
  }
}

// The composer's send: at once when the tab is free, else queued.
export function submit(tab: string, text: string, images: ImageAttachment[] = []): void {
  if (text.trim() === "" && images.length === 0) return;
  queues.resume(tab);
  if (canTakePrompt(tab) && queues.queued(tab).length === 0) void send(tab, text, images);
  else queues.addOwn(tab, text, images);
  noteQueued(tab);
}

export async function stop(tab: string): Promise<void> {
  queues.pause(tab);
  try {
    await sessionsApi.stopTurn(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

export async function select(tab: string): Promise<void> {
  ws.active = tab;
  try {
    await sessionsApi.selectAgent(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

// The answer is the rail as it stands after the close (a fresh tab when
// the last one went).
export async function closeTab(tab: string): Promise<void> {
  try {
    const list = await sessionsApi.closeSession(tab, true);
    removeTab(ws, tab);
    loadList(ws, list);
    knowTabs();
    queues.forget(tab);
    agentEvents.flush();
    conversations.forget(tab);
    places.forget(tab);
  } catch (err) {
    ui.error = String(err);
  }
}

export async function decide(id: string, approved: boolean): Promise<void> {
  try {
    await approvalsApi.resolveApproval(id, approved);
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

// Every tab's tasks, as the backend last listed them.
export const taskList = $state({ all: [] as Task[] });

const taskReader = new TaskReader(
  () => sessionsApi.tasks(),
  (tasks) => (taskList.all = tasks),
  (err) => (ui.error = String(err)),
);

export async function refreshTabs(): Promise<void> {
  try {
    loadList(ws, await sessionsApi.listAgents());
    knowTabs();
  } catch (err) {
    ui.error = String(err);
  }
}

let started = false;

export function start(): void {
  if (started) return;
  started = true;
  listen("agent-event", (p) => agentEvents.push(p));
  listen("session-event", (p) => {
    agentEvents.flush();
    // A bare id: tabs were closed elsewhere and this is the active one now.
    if (typeof p === "string") {
      void refreshTabs();
      return;
    }
    applySessionEvent(ws, p);
    knowTabs();
    pump();
  });
  listen("approval-request", (p) => applyApprovalRequest(ws, p));
  listen("approval-held", (p) => applyApprovalRequest(ws, p));
  listen("approval-resolved", (p) => applyApprovalResolved(ws, p));
  listen("task-event", () => taskReader.poke());
  listen("question-request", (p) => addQuestion(questions, p));
  listen("question-resolved", (p) => dropQuestion(questions, p));
  listen("tab-message", (p) => {
    const message = readTabMessage(p);
    if (!message) return;
    queues.receive(message);
    noteQueued(message.id);
    pump();
  });
  // The backend asks the person with its native dialog, in the page's words.
  listen("quit-ask", (p) => {
    const busy = typeof p === "number" && p > 0 ? p : 1;
    const one = busy === 1;
    const message = `${busy} ${one ? "agent is" : "agents are"} still working. ${one ? "It stops" : "They stop"} when you quit.`;
    void confirmQuit("Quit Trelvin?", message, "Quit", "Cancel").catch((err) => (ui.error = String(err)));
  });
  // Light and dark follow the desktop's setting.
  const setTheme = (value: unknown) => {
    if (value === "light" || value === "dark") document.documentElement.dataset.theme = value;
  };
  listen("theme-changed", setTheme);
  theme().then(setTheme, () => {});
  void refreshTabs();
  taskReader.poke();
}
