// The frameless main window: the page's own title bar moves, resizes,
// minimises, maximises and closes it through the window plugin.
import { invoke } from "../ipc";

const win = (command: string, args: Record<string, unknown> = {}) => invoke<unknown>(`plugin:window|${command}`, args);

export type ResizeDirection =
  | "East" | "North" | "NorthEast" | "NorthWest" | "South" | "SouthEast" | "SouthWest" | "West";

// The backend's answer when the press had ended before a move or resize
// could begin: that press was a click, which is no error.
export const kPressEnded = "A window is dragged while a pointer button is held down on it.";

export const startDragging = () => win("start_dragging");
export const startResizeDragging = (direction: ResizeDirection) => win("start_resize_dragging", { direction });
export const minimize = () => win("minimize");
export const toggleMaximize = () => win("toggle_maximize");
export const closeWindow = () => win("close");
export const isMaximized = () => win("is_maximized") as Promise<boolean>;
export const theme = () => win("theme") as Promise<"light" | "dark" | null>;
// The launcher's count; 0 takes it away.
export const setBadgeCount = (count: number) => win("set_badge_count", { count: count > 0 ? count : null });
