// The person's key bindings file, and the window's zoom and full screen.
import { invoke } from "../ipc";

// Null when no bindings file exists.
export const keybindings = () => invoke<Record<string, string> | null>("keybindings");
export const saveKeybindings = (body: string) => invoke<null>("save_keybindings", { body });
// `defaults` is written when the file does not exist yet.
export const openKeybindings = (defaults: string) => invoke<null>("open_keybindings", { defaults });
// Clamped by the backend to 0.5–2.
export const setZoom = (factor: number) => invoke<null>("set_zoom", { factor });
// True when the window is now full screen.
export const toggleFullscreen = () => invoke<boolean>("toggle_fullscreen");
