// The window's settings an agent may change, with the values each allows and
// how a value is kept; the ones that stay the person's; and the store the
// page keeps them in.

export type SettingValue = string | number | boolean | null;
export type UiSettings = Record<string, SettingValue>;

export const kLanguages = ["en", "es", "pt-BR", "fr", "de", "ru", "zh-Hans", "zh-Hant", "ja", "ko"];
export const kThemes = ["system", "dark", "light", "dim", "contrast"];
export const kEditorThemes = ["one-dark", "github-light", "dracula", "solarized-dark", "solarized-light"];
export const kPets = ["cat", "fox", "owl", "axolotl"];
export const kAccents = [
  "teal", "blue", "violet", "green", "cyan", "orange", "rose", "red", "amber", "gold", "lime", "mint",
  "sky", "magenta", "lavender", "peach", "slate", "coral", "mocha", "indigo", "sakura", "ember", "ice",
];
export const kFonts = ["default", "jetbrains", "fira", "ibmplex", "menlo", "system"];
export const kFontSizes = ["11", "12", "13", "14", "15", "16"];

// A trimmed value's stored form, or undefined when the rule refuses it.
type Convert = (value: string) => SettingValue | undefined;

export type Setting = {
  key: string;
  // As agents are shown them; each written as a JSON string.
  allowed: string[];
  convert: Convert;
  note?: string;
};

const oneOf = (list: string[]): Convert => (v) => (list.includes(v) ? v : undefined);
const flag: Convert = (v) => (v === "true" ? true : v === "false" ? false : undefined);
const kFlagValues = ["true", "false"];
const kAgentPattern = /^acp:[A-Za-z0-9_.-]{1,64}$/;
const agent: Convert = (v) => (v === "" || kAgentPattern.test(v) ? v : undefined);
const model: Convert = (v) => ([...v].length <= 200 && !/[\n\r]/.test(v) ? v : undefined);
const kPrefixPattern = /^(?:(?:meta|ctrl|alt|shift)\+)+[a-z0-9]$/;
const zoom: Convert = (v) => {
  if (!/^[+-]?(?:\d+\.?\d*|\.\d+)$/.test(v)) return undefined;
  const n = Number(v);
  return n >= 0.5 && n <= 2 ? Math.round(n * 10) / 10 : undefined;
};

const kAgentValues = ["", "acp:<agent id>, as list_agents / acp_agents name it"];
const kModelValues = ["", "<model id>"];
const kZoomValues = ["0.5 … 2, in steps of 0.1"];

export const kSettings: Setting[] = [
  { key: "language", allowed: ["system", ...kLanguages], convert: oneOf(["system", ...kLanguages]) },
  { key: "mode", allowed: kThemes, convert: oneOf(kThemes), note: "the theme" },
  { key: "accent", allowed: kAccents, convert: oneOf(kAccents) },
  { key: "editorTheme", allowed: ["auto", ...kEditorThemes], convert: oneOf(["auto", ...kEditorThemes]) },
  { key: "font", allowed: kFonts, convert: oneOf(kFonts) },
  { key: "fontSize", allowed: kFontSizes, convert: (v) => (kFontSizes.includes(v) ? Number(v) : undefined) },
  { key: "motion", allowed: ["auto", "off"], convert: oneOf(["auto", "off"]) },
  {
    key: "toolbarPos",
    allowed: ["rail", "ribbon"],
    convert: oneOf(["rail", "ribbon"]),
    note: "the toolbar: the right rail, or a ribbon above the tabs",
  },
  { key: "cam", allowed: kFlagValues, convert: flag, note: "the agent cam over the chat" },
  { key: "copyOnSelect", allowed: kFlagValues, convert: flag },
  { key: "keyHints", allowed: kFlagValues, convert: flag },
  { key: "treeSticky", allowed: kFlagValues, convert: flag },
  {
    key: "cadReview",
    allowed: kFlagValues,
    convert: flag,
    note: "the CAD & BIM add-on (Settings › Add-ons); engines: call cad_addon_install",
  },
  {
    key: "prefixKey",
    allowed: ["off", "<combo, e.g. ctrl+a>"],
    convert: (v) => (v === "off" ? null : kPrefixPattern.test(v) ? v : undefined),
  },
  { key: "newTabAgent", allowed: kAgentValues, convert: agent },
  { key: "managerAgent", allowed: kAgentValues, convert: agent },
  { key: "summaryAgent", allowed: kAgentValues, convert: agent },
  { key: "managerModel", allowed: kModelValues, convert: model },
  { key: "summaryModel", allowed: kModelValues, convert: model },
  { key: "tibbetModel", allowed: kModelValues, convert: model },
  {
    key: "tibbetSource",
    allowed: ["", "ollama", "acp:<agent id>"],
    convert: (v) => (v === "ollama" ? v : agent(v)),
  },
  { key: "zoom", allowed: kZoomValues, convert: zoom, note: "the whole window" },
  { key: "chatZoom", allowed: kZoomValues, convert: zoom, note: "the conversation only" },
  { key: "pet", allowed: kPets, convert: oneOf(kPets), note: "the manager companion" },
];

export const findSetting = (key: string) => kSettings.find((s) => s.key === key);

// The person's alone, with the reason the window gives agents.
export const kRefusedSettings: [string, string][] = [
  ["managerPermissions", "how much the manager and the tabs it opens may do without asking is the person’s to set"],
  ["parentApprovals", "who approves for the tabs an agent opens is the person’s to set"],
  ["parentApprovalScope", "what a parent agent may approve is the person’s to set"],
  ["freeBuildOnClose", "deleting build output on close is the person’s to set"],
  ["closeChoice", "whether closing a tab archives its work is the person’s to set"],
  ["tibbetOllama", "it is where Tibbet’s chat is sent, so only the person points it at a server"],
];

// The Settings row each refused setting is changed at.
export const kRefusedRows: Record<string, string> = {
  closeChoice: "closeTab",
  tibbetOllama: "tibbet",
  parentApprovals: "parentApprovals",
  freeBuildOnClose: "freeBuild",
  managerPermissions: "manager",
  parentApprovalScope: "parentApprovals",
};

// The rows of the Settings screen and the section that holds each; an
// unknown row opens the general section.
export const kSettingsRows: [string, string][] = [
  ["theme", "general"],
  ["accent", "general"],
  ["editorTheme", "general"],
  ["font", "general"],
  ["fontSize", "general"],
  ["language", "general"],
  ["motion", "general"],
  ["zoom", "general"],
  ["toolbar", "general"],
  ["cam", "general"],
  ["copyOnSelect", "general"],
  ["treeSticky", "general"],
  ["pet", "general"],
  ["closeTab", "general"],
  ["freeBuild", "general"],
  ["caps", "general"],
  ["agents", "agents"],
  ["lookingAt", "agents"],
  ["newTabAgent", "agents"],
  ["manager", "agents"],
  ["summary", "agents"],
  ["tibbet", "agents"],
  ["mcp", "mcp"],
  ["keys", "keys"],
  ["keyHints", "keys"],
  ["prefixKey", "keys"],
  ["approvals", "approvals"],
  ["parentApprovals", "approvals"],
  ["addons", "addons"],
];

export const sectionOfRow = (row: string) => kSettingsRows.find(([r]) => r === row)?.[1] ?? "general";

// The Settings row that shows a setting, where its key is not its row.
export const kRowOfSetting: Record<string, string> = {
  mode: "theme",
  chatZoom: "zoom",
  toolbarPos: "toolbar",
  managerAgent: "manager",
  managerModel: "manager",
  summaryAgent: "summary",
  summaryModel: "summary",
  tibbetModel: "tibbet",
  tibbetSource: "tibbet",
  cadReview: "addons",
};
export const rowOfSetting = (key: string) => kRowOfSetting[key] ?? key;

export const kDefaultSettings: UiSettings = {
  language: "system",
  mode: "system",
  accent: "teal",
  editorTheme: "auto",
  font: "default",
  fontSize: 14,
  motion: "auto",
  toolbarPos: "rail",
  cam: false,
  copyOnSelect: false,
  keyHints: true,
  treeSticky: true,
  cadReview: false,
  prefixKey: null,
  newTabAgent: "",
  managerAgent: "",
  summaryAgent: "",
  managerModel: "",
  summaryModel: "",
  tibbetModel: "",
  tibbetSource: "",
  zoom: 1,
  chatZoom: 1,
  pet: "cat",
  closeChoice: "keep",
  freeBuildOnClose: true,
};

export const kSettingsKey = "trelvin.uiSettings";

export type Storage = { getItem(key: string): string | null; setItem(key: string, value: string): void };

// Stored text is read defensively: a member of the wrong kind, or one the
// table would refuse, keeps its default.
export function readSettings(stored: string | null): UiSettings {
  const out = { ...kDefaultSettings };
  let v: unknown;
  try {
    v = JSON.parse(stored ?? "null");
  } catch {
    return out;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return out;
  for (const [key, value] of Object.entries(v as Record<string, unknown>)) {
    if (!(key in kDefaultSettings)) continue;
    const setting = findSetting(key);
    const text = value === null ? "off" : String(value);
    if (setting) {
      if (typeof value === "object" && value !== null) continue;
      const kept = setting.convert(text);
      if (kept !== undefined) out[key] = kept;
    } else if (typeof value === typeof kDefaultSettings[key]) {
      out[key] = value as SettingValue;
    }
  }
  return out;
}

// The settings the page keeps: read at start, written on every change, and
// told to whoever listens (the views that apply them, the backend's copy).
export class SettingsStore {
  values: UiSettings;
  private listeners = new Set<(values: UiSettings) => void>();

  constructor(private storage: Storage | null) {
    this.values = readSettings(storage?.getItem(kSettingsKey) ?? null);
  }

  get(key: string): SettingValue {
    return this.values[key];
  }

  set(key: string, value: SettingValue): void {
    this.values = { ...this.values, [key]: value };
    this.storage?.setItem(kSettingsKey, JSON.stringify(this.values));
    for (const listen of this.listeners) listen(this.values);
  }

  onChange(listen: (values: UiSettings) => void): () => void {
    this.listeners.add(listen);
    return () => this.listeners.delete(listen);
  }
}
