// The frameless main window: the page's own title bar moves, resizes,
// minimises, maximises and closes it through the window plugin.
import { invoke } from "../ipc";

const win = (command: string, args: Record<string, unknown> = {}) => invoke<unknown>(`plugin:window|${command}`, args);

export type ResizeDirection =
  | "East" | "North" | "NorthEast" | "NorthWest" | "South" | "SouthEast" | "SouthWest" | "West";

export const startDragging = () => win("start_dragging");
export const startResizeDragging = (direction: ResizeDirection) => win("start_resize_dragging", { direction });
export const minimize = () => win("minimize");
export const toggleMaximize = () => win("toggle_maximize");
export const closeWindow = () => win("close");
export const isMaximized = () => win("is_maximized") as Promise<boolean>;
export const theme = () => win("theme") as Promise<"light" | "dark" | null>;
