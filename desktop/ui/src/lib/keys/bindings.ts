// The window's key bindings: each action's default chord, the person's own
// from keybindings.json (action name to chord), and which action a key press
// asks for. A chord is "Ctrl+Shift+K"-like; several chords for one action are
// separated by spaces, and an empty text leaves the action without a key.

export const kActions = {
  new_tab: "New tab",
  saved_chats: "Saved conversations",
  close_tab: "Close the tab",
  next_tab: "Next tab",
  previous_tab: "Previous tab",
  tab_1: "First tab",
  tab_2: "Second tab",
  tab_3: "Third tab",
  tab_4: "Fourth tab",
  tab_5: "Fifth tab",
  tab_6: "Sixth tab",
  tab_7: "Seventh tab",
  tab_8: "Eighth tab",
  tab_9: "Ninth tab",
  rename_tab: "Rename the tab",
  approve: "Approve the oldest held call",
  open_local_file: "Open a file by its path",
  zoom_in: "Zoom in",
  zoom_out: "Zoom out",
  zoom_reset: "Normal size",
  full_screen: "Full screen",
  quit: "Quit",
  palette: "Command palette",
  find_in_chat: "Find in the conversation",
  panel_files: "Files panel",
  panel_terminal: "Terminal panel",
  panel_jobs: "Jobs panel",
  panel_sql: "SQL panel",
  view_chat: "The chat",
  view_git: "Git view",
  view_review: "Review view",
  view_checks: "Checks view",
  view_github: "GitHub view",
  view_checkpoints: "Checkpoints view",
  view_discussions: "Discussions view",
  view_channels: "Channels view",
  view_audit: "Audit view",
  view_workflows: "Workflows view",
  view_subagents: "Sub-agents view",
  view_schedules: "Schedules view",
  view_skills: "Skills view",
  view_notes: "Notes view",
} as const;

export type Action = keyof typeof kActions;

export const kDefaults: Record<Action, string> = {
  new_tab: "Ctrl+T",
  saved_chats: "Ctrl+H",
  close_tab: "Ctrl+W",
  next_tab: "Ctrl+Tab",
  previous_tab: "Ctrl+Shift+Tab",
  tab_1: "Ctrl+1",
  tab_2: "Ctrl+2",
  tab_3: "Ctrl+3",
  tab_4: "Ctrl+4",
  tab_5: "Ctrl+5",
  tab_6: "Ctrl+6",
  tab_7: "Ctrl+7",
  tab_8: "Ctrl+8",
  tab_9: "Ctrl+9",
  rename_tab: "F2",
  approve: "Ctrl+Enter",
  open_local_file: "Ctrl+O",
  zoom_in: "Ctrl+= Ctrl++",
  zoom_out: "Ctrl+-",
  zoom_reset: "Ctrl+0",
  full_screen: "F11",
  quit: "Ctrl+Q",
  palette: "Ctrl+Shift+P",
  find_in_chat: "Ctrl+F",
  panel_files: "Ctrl+Shift+E",
  panel_terminal: "Ctrl+`",
  panel_jobs: "Ctrl+Shift+J",
  panel_sql: "Ctrl+Shift+D",
  view_chat: "Alt+C",
  view_git: "Alt+G",
  view_review: "Alt+R",
  view_checks: "Alt+K",
  view_github: "Alt+H",
  view_checkpoints: "Alt+P",
  view_discussions: "Alt+D",
  view_channels: "Alt+N",
  view_audit: "Alt+A",
  view_workflows: "Alt+W",
  view_subagents: "Alt+S",
  view_schedules: "Alt+E",
  view_skills: "Alt+L",
  view_notes: "Alt+O",
};

// The text a new keybindings.json starts with.
export const defaultsText = () => JSON.stringify(kDefaults, null, 2) + "\n";

export type Chord = { ctrl: boolean; shift: boolean; alt: boolean; meta: boolean; key: string };

const kModifiers = new Set(["ctrl", "control", "shift", "alt", "meta", "super"]);
const kMaxChord = 64;

// Null when the text is no chord: empty, too long, or only modifiers.
export function parseChord(text: string): Chord | null {
  if (text.length === 0 || text.length > kMaxChord) return null;
  // "Ctrl++" names the plus key: the last "+" of a trailing pair is the key.
  const parts = text === "+" ? ["+"] : text.endsWith("++") ? [...text.slice(0, -2).split("+"), "+"] : text.split("+");
  const chord: Chord = { ctrl: false, shift: false, alt: false, meta: false, key: "" };
  for (const [i, raw] of parts.entries()) {
    const part = raw.trim();
    const lower = part.toLowerCase();
    if (i < parts.length - 1) {
      if (!kModifiers.has(lower)) return null;
      if (lower === "ctrl" || lower === "control") chord.ctrl = true;
      else if (lower === "shift") chord.shift = true;
      else if (lower === "alt") chord.alt = true;
      else chord.meta = true;
    } else {
      if (part === "" || kModifiers.has(lower)) return null;
      chord.key = keyName(part);
    }
  }
  return chord;
}

// Letters compare without case; named keys ("enter", "f2") too.
const kAliases: Record<string, string> = { esc: "escape", up: "arrowup", down: "arrowdown", left: "arrowleft", right: "arrowright" };

function keyName(key: string): string {
  if (key === " ") return "space";
  const lower = key.toLowerCase();
  return kAliases[lower] ?? lower;
}

// A printable symbol carries its own Shift ("+" is Shift and "="), so Shift
// is only compared for letters and named keys.
const symbol = (key: string) => key.length === 1 && !/[a-z]/.test(key);

function eventKey(event: KeyboardEvent): string {
  // The window's engine names Shift+Tab by its code only.
  if (event.code === "Tab") return "tab";
  return keyName(event.key ?? "");
}

export function matches(chord: Chord, event: KeyboardEvent): boolean {
  const key = eventKey(event);
  if (key !== chord.key) return false;
  if (event.ctrlKey !== chord.ctrl || event.altKey !== chord.alt || event.metaKey !== chord.meta) return false;
  return symbol(key) || event.shiftKey === chord.shift;
}

export class KeyBindings {
  private readonly chords = new Map<Action, Chord[]>();
  // What in the person's file was not taken, for the settings page.
  readonly problems: string[] = [];
  readonly texts: Record<Action, string>;

  constructor(person: Record<string, string> | null = null) {
    this.texts = { ...kDefaults };
    for (const [name, value] of Object.entries(person ?? {})) {
      if (!(name in kActions)) {
        this.problems.push(`${name} is no action of this window.`);
        continue;
      }
      this.texts[name as Action] = value;
    }
    for (const action of Object.keys(kActions) as Action[]) {
      const chords: Chord[] = [];
      for (const text of this.texts[action].split(/\s+/).filter(Boolean)) {
        const chord = parseChord(text);
        if (chord) chords.push(chord);
        else this.problems.push(`${JSON.stringify(text)} for ${action} is not a key.`);
      }
      this.chords.set(action, chords);
    }
  }

  // The first action, in the table's order, whose chord the press makes.
  actionOf(event: KeyboardEvent): Action | null {
    for (const [action, chords] of this.chords) if (chords.some((c) => matches(c, event))) return action;
    return null;
  }

  // The chords shown beside an action, as the file has them.
  shown(action: Action): string {
    return (this.texts[action] ?? "").split(/\s+/).filter(Boolean).join(" or ");
  }
}
