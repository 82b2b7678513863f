// How the General page names the window's settings and their values for a
// person; the keys and raw values are for agents.

const kLabels: Record<string, string> = {
  language: "Language",
  mode: "Theme",
  accent: "Accent colour",
  editorTheme: "Editor theme",
  font: "Font",
  fontSize: "Font size",
  motion: "Motion",
  toolbarPos: "Toolbar",
  cam: "Agent cam",
  copyOnSelect: "Copy on select",
  keyHints: "Key hints",
  treeSticky: "Sticky folders in the file tree",
  cadReview: "CAD & BIM add-on",
  prefixKey: "Prefix key",
  newTabAgent: "Agent for new tabs",
  managerAgent: "Manager's agent",
  summaryAgent: "Summaries' agent",
  managerModel: "Manager's model",
  summaryModel: "Summaries' model",
  tibbetModel: "Tibbet's model",
  tibbetSource: "Tibbet's source",
  zoom: "Zoom",
  chatZoom: "Conversation zoom",
  pet: "Companion pet",
};

// A line under the label where the label alone does not say enough.
const kHints: Record<string, string> = {
  toolbarPos: "Where the view buttons sit",
  cam: "A small live view of the agent's work over the chat",
  cadReview: "Reviews of CAD and BIM files; installed from Settings › Add-ons",
  zoom: "The whole window",
  chatZoom: "The conversation only",
  pet: "The manager's companion",
};

// What a typed field shows while it is empty.
const kPlaceholders: Record<string, string> = {
  prefixKey: "off, or a combination such as ctrl+a",
  newTabAgent: "The default agent, or acp:<agent id>",
  managerAgent: "The default agent, or acp:<agent id>",
  summaryAgent: "The default agent, or acp:<agent id>",
  managerModel: "The agent's own choice, or a model id",
  summaryModel: "The agent's own choice, or a model id",
  tibbetModel: "The agent's own choice, or a model id",
  tibbetSource: "ollama or acp:<agent id>",
  zoom: "0.5 to 2, in steps of 0.1",
  chatZoom: "0.5 to 2, in steps of 0.1",
};

const kLanguages: Record<string, string> = {
  en: "English",
  es: "Español",
  "pt-BR": "Português (Brasil)",
  fr: "Français",
  de: "Deutsch",
  ru: "Русский",
  "zh-Hans": "简体中文",
  "zh-Hant": "繁體中文",
  ja: "日本語",
  ko: "한국어",
};

const kValues: Record<string, Record<string, string>> = {
  language: { system: "As the system", ...kLanguages },
  mode: { system: "As the system", contrast: "High contrast" },
  editorTheme: { auto: "Follows the theme", "github-light": "GitHub Light" },
  font: { jetbrains: "JetBrains Mono", fira: "Fira Code", ibmplex: "IBM Plex Mono" },
  motion: { auto: "As the system", off: "Off" },
  toolbarPos: { rail: "Right rail", ribbon: "Ribbon above the tabs" },
};

const kFlags: Record<string, string> = { true: "On", false: "Off" };

export const settingLabel = (key: string) => kLabels[key] ?? key;
export const settingHint = (key: string) => kHints[key] ?? "";
export const settingPlaceholder = (key: string) => kPlaceholders[key] ?? "";

// A value as the choice list shows it: its own word, else the value with a
// capital and spaces ("solarized-dark" is "Solarized Dark").
export function choiceLabel(key: string, value: string): string {
  const own = kValues[key]?.[value] ?? kFlags[value];
  if (own) return own;
  if (/^\d+$/.test(value)) return value;
  return value
    .split("-")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}
