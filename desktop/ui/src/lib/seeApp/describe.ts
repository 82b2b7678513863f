// The description of what the person sees, written from the screen state
// the window collected: one labelled line per thing shown, in a fixed
// order, each value masked and shortened, and the whole masked again.
import { mask, maskedShort } from "./mask";
import { counted } from "../plural";

export type SqlState = {
  connection?: string;
  query?: string;
  rows?: number | null;
  columns?: string[];
  running?: boolean;
};
export type GitState = { graph?: boolean; branch?: string; changed?: number | null; diff?: string };
export type FileState = { path: string; line?: number | null };
export type ViewDetails = { sql?: SqlState; git?: GitState; file?: FileState };

export type ScreenState = ViewDetails & {
  space?: string;
  folder?: string;
  tab?: string;
  agent?: string;
  status?: string;
  view?: string;
  // The view left for chat just before: its state then, its errors, when.
  before?: ViewDetails & { view: string; errors?: string[]; leftAt: number };
  top?: { who: string; at?: number | null };
  side?: FileState;
  panel?: { name: string; text?: string };
  settings?: string;
  // "" when the palette is open with nothing typed.
  palette?: string;
  dialogs?: string[];
  errors?: string[];
  toast?: string;
  banners?: string[];
  needs?: string[];
  selection?: { label?: string; text: string };
  window?: { width: number; height: number; theme?: string };
};

const kViewNames: Record<string, string> = { chat: "Chat", sql: "SQL", files: "Files", term: "Terminal", git: "Git" };

export function viewName(view: string): string {
  return kViewNames[view] ?? view;
}

const quoted = (text: string) => `“${text}”`;
const withLine = (file: FileState) => (file.line != null ? `${file.path}:${file.line}` : file.path);

// A view's details, joined by " · "; none for chat and the terminal.
function details(view: string, state: ViewDetails): string {
  const parts: string[] = [];
  if (view === "sql" && state.sql) {
    const sql = state.sql;
    if (sql.connection) parts.push(`connection ${sql.connection}`);
    const query = sql.query ? maskedShort(sql.query, 240) : "";
    if (query) parts.push(`query \`${query}\``);
    if (typeof sql.rows === "number") {
      const columns = sql.columns?.length ? maskedShort(sql.columns.join(", "), 160) : "";
      parts.push(`result ${counted(sql.rows, "row", "rows")}${columns ? `, columns ${columns}` : ""}`);
    }
    if (sql.running) parts.push("running");
  } else if (view === "files" && state.file?.path) {
    parts.push(`file ${withLine(state.file)}`);
  } else if (view === "git" && state.git) {
    const git = state.git;
    if (git.branch) parts.push(`branch ${git.branch}`);
    if (typeof git.changed === "number") parts.push(counted(git.changed, "changed file", "changed files"));
    if (git.diff) parts.push(`diff of ${git.diff}`);
    if (git.graph) parts.push("commit graph");
  }
  return parts.join(" · ");
}

function viewLine(view: string, state: ViewDetails): string {
  const more = details(view, state);
  return more ? `${viewName(view)} — ${more}` : viewName(view);
}

function clock(at: number): string {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function leftAgo(leftAt: number, now: number): string {
  const minutes = Math.floor((now - leftAt) / 60_000);
  return minutes < 1 ? "under a minute" : `${minutes} min`;
}

export const kNeedsShown = 5;

export function describe(state: ScreenState, now: number): string {
  const lines: string[] = [];
  const line = (label: string, value: string | undefined) => {
    if (value) lines.push(`${label}: ${value}`);
  };
  line("Space", [state.space, state.folder ? `(${state.folder})` : ""].filter(Boolean).join(" "));
  line(
    "Tab",
    [state.tab ? quoted(maskedShort(state.tab, 60)) : "", state.agent ? `agent ${state.agent}` : "", state.status ?? ""]
      .filter(Boolean)
      .join(" · "),
  );
  if (state.view) line("View", viewLine(state.view, state));
  if (state.top?.who) line("First message on screen", state.top.who + (state.top.at != null ? ` at ${clock(state.top.at)}` : ""));
  if (state.before) {
    const before = state.before;
    const errors = (before.errors ?? []).map((e) => maskedShort(e, 300)).filter(Boolean);
    line(
      `Just before (left ${leftAgo(before.leftAt, now)} ago)`,
      [viewLine(before.view, before), ...errors.map((e) => `error: ${e}`)].join(" · "),
    );
  }
  if (state.panel?.name) {
    const text = state.panel.text ? maskedShort(state.panel.text, 300) : "";
    line("Right panel", text ? `${state.panel.name} — ${text}` : state.panel.name);
  }
  if (state.side?.path) line("Side editor", withLine(state.side));
  if (state.settings) line("Settings", `open, section ${state.settings}`);
  if (state.palette !== undefined) {
    const typed = maskedShort(state.palette, 80);
    line("Command palette", typed ? `open, ${quoted(typed)}` : "open");
  }
  for (const dialog of state.dialogs ?? []) line("Dialog", maskedShort(dialog, 200));
  for (const error of state.errors ?? []) line("Error", maskedShort(error, 300));
  if (state.toast) line("Toast", maskedShort(state.toast, 200));
  for (const banner of state.banners ?? []) line("Banner", maskedShort(banner, 200));
  const needs = state.needs ?? [];
  if (needs.length) {
    const shown = needs.slice(0, kNeedsShown).map((n) => maskedShort(n, 100));
    const more = needs.length > kNeedsShown ? ` (+${needs.length - kNeedsShown} more)` : "";
    line("Needs you", shown.join(" | ") + more);
  }
  if (state.selection?.text) {
    const text = maskedShort(state.selection.text, 240);
    if (text) line("Selected", (state.selection.label ? `${state.selection.label}: ` : "") + quoted(text));
  }
  if (state.window) {
    const w = state.window;
    line("Window", `${w.width}×${w.height}` + (w.theme ? `, ${w.theme} theme` : ""));
  }
  return mask(lines.join("\n"));
}

// Who wrote a transcript message: another tab's agent for a message sent
// with message_tab, else the person; the tab's agent for its answers.
export function whoWrote(item: { kind: string; text?: string }, agent: string | undefined): string | null {
  if (item.kind === "user") {
    const from = /^\[Message from ([^\]\n]{1,200}), sent with message_tab\]\r?\n\r?\n/.exec(item.text ?? "");
    return from ? from[1] : "the person";
  }
  if (item.kind === "assistant") return agent || "the agent";
  return null;
}
