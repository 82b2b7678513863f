// The CAD add-on: its model readers downloaded, described and removed, and
// model files read for the viewer as bytes.
import { invoke } from "../ipc";

// `used`: bytes below the add-on folder now; `dwg2dxf`: the converter found, if any.
export type CadAddonStatus = { version: string; installed: boolean; used: number; size: number; dwg2dxf: string | null };
// The payload of "cad-addon-progress".
export type CadAddonProgress = { done: number; total: number };

export const cadAddonStatus = () => invoke<CadAddonStatus>("cad_addon_status");
// Progress comes as "cad-addon-progress" events meanwhile.
export const cadAddonInstall = () => invoke<null>("cad_addon_install");
export const cadAddonRemove = () => invoke<null>("cad_addon_remove");
// The model's bytes, a DWG drawing already turned into DXF.
export const cadReadModel = (path: string) => invoke<ArrayBuffer>("cad_read_model", { path });

// The window's "cad_render" command, as the backend's tool sends it: `png` is
// the base64 part of the PNG's data URL; `note` names what was not drawn.
export type CadRenderRequest = { path: string; views: string[]; hide?: string[]; width?: number };
export type CadRenderAnswer = { images: { view: string; png: string }[]; note: string };
