// Pictures an answer names by their full path: read for showing inline,
// opened in their program, shown in their folder.
import { invoke } from "../ipc";

// A data URL of the picture, within the backend's size cap.
export const readChatImage = (path: string) => invoke<string>("read_chat_image", { path });
// Only pictures inside the active tab's folder or the configuration folder open.
export const openChatImage = (path: string) => invoke<null>("open_chat_image", { path });
export const revealChatImage = (path: string) => invoke<null>("reveal_chat_image", { path });
