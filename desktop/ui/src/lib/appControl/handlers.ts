// The main window's own answers to app_control: a setting changed, a
// toolbar op applied, the description of both, and a file opened beside a
// tab's chat. Each fails with the sentence the agent reads.
import type { LayoutStore } from "./layout";
import { type SettingsStore, findSetting, kRefusedRows, kRefusedSettings, kSettings } from "./settings";

const text = (value: unknown) => (typeof value === "string" ? value : value == null ? "" : String(value));

export function changeSetting(store: SettingsStore, args: Record<string, unknown>): string {
  const key = text(args.key);
  const sent = text(args.value);
  const refused = kRefusedSettings.find(([name]) => name === key);
  if (refused)
    throw new Error(
      `\`${key}\` is not an agent's to change: ${refused[1]}. Open Settings at it with ui settings.open (key = "${kRefusedRows[key] ?? key}") and ask the person.`,
    );
  const setting = findSetting(key);
  if (!setting)
    throw new Error(`\`${key}\` is not a setting I can change. One of: ${kSettings.map((s) => s.key).join(", ")}.`);
  const value = sent.trim();
  const kept = setting.convert(value);
  if (kept === undefined)
    throw new Error(
      `\`${value}\` is not a value for \`${key}\`. Allowed: ${setting.allowed.map((v) => JSON.stringify(v)).join(", ")}.`,
    );
  store.set(key, kept);
  return `Set \`${key}\` to \`${sent}\`.`;
}

// `closePanel` closes the right-rail panel of that name when it is the one open.
export function changeToolbar(
  layout: LayoutStore,
  args: Record<string, unknown>,
  closePanel: (panel: string) => void = () => {},
): string {
  const op = text(args.op);
  const key = text(args.key);
  layout.apply(op, key);
  if (op === "rail_hide") closePanel(key);
  return `Done: ${op} ${key}.`;
}

export const kOpenedBeside = "Opened beside the chat for the person. Nothing from the file comes back to you.";

export type BesideFile = { session: string; path: string; line: number | null };

// A bare name is looked up among the matches the backend found under `root`;
// the first is the one opened.
export function openFileBeside(
  args: Record<string, unknown>,
  isOpenTab: (session: string) => boolean,
  open: (file: BesideFile) => void,
): string {
  if (typeof args.path !== "string" || args.path.trim() === "") throw new Error("`path` is required.");
  const session = typeof args.session === "string" ? args.session : "";
  if (!isOpenTab(session)) throw new Error("No such tab.");
  let path = args.path.trim();
  const tree = Array.isArray(args.tree) ? args.tree : [];
  const first = tree.find((e): e is { path: string } => typeof e === "object" && e !== null && typeof e.path === "string");
  if (first && typeof args.root === "string") path = `${args.root.replace(/\/+$/, "")}/${first.path}`;
  const line = typeof args.line === "number" && Number.isInteger(args.line) && args.line > 0 ? args.line : null;
  open({ session, path, line });
  return kOpenedBeside;
}
