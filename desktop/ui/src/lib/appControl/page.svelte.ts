// The settings store and layout record the page keeps, and the handlers the
// window request channel answers app_control with.
import type { WindowHandler } from "../appInvoke";
import { describeAppControl } from "./describe";
import { changeSetting, changeToolbar, openFileBeside, type BesideFile } from "./handlers";
import { LayoutStore } from "./layout";
import { SettingsStore } from "./settings";

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

export const uiSettings = new SettingsStore(storage());
export const layout = new LayoutStore(storage());

// The file last asked to be shown beside a tab's chat, for the view that
// shows it.
export const beside = $state({ file: null as BesideFile | null });

export type PageParts = {
  isOpenTab: (session: string) => boolean;
  closePanel?: (panel: string) => void;
  settings?: SettingsStore;
  layout?: LayoutStore;
  open?: (file: BesideFile) => void;
};

export function appControlHandlers(parts: PageParts): [string, WindowHandler][] {
  const settings = parts.settings ?? uiSettings;
  const record = parts.layout ?? layout;
  const open = parts.open ?? ((file: BesideFile) => void (beside.file = file));
  return [
    ["app_setting", (args) => changeSetting(settings, args)],
    ["app_toolbar", (args) => changeToolbar(record, args, parts.closePanel)],
    ["app_control_describe", () => describeAppControl()],
    ["open_file_beside", (args) => openFileBeside(args, parts.isOpenTab, open)],
  ];
}
