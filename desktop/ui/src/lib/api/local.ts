// Files anywhere on the machine, named by their full path: read and saved in
// the editor, handed to their own program or the file manager, and videos
// admitted to the asset protocol.
import { invoke } from "../ipc";

export const readLocalFile = (path: string) => invoke<string>("read_local_file", { path });
export const writeLocalFile = (path: string, content: string) => invoke<null>("write_local_file", { path, content });
export const openLocalFile = (path: string) => invoke<null>("open_local_file", { path });
export const revealLocalFile = (path: string) => invoke<null>("reveal_local_file", { path });
// The video's canonical path, now served by the asset protocol. A relative
// path is looked up in the folder of tab `session`.
export const mediaSrc = (path: string, session?: string) =>
  invoke<string>("media_src", session === undefined ? { path } : { path, session });
// A workspace image as a data URL.
export const readWorkspaceImage = (path: string) => invoke<string>("read_workspace_image", { path });

declare global {
  interface Window {
    __TRELVIN_MEDIA_BASE__?: string;
  }
}

// Where the page's media player loads an admitted video from: the shell's
// media address when it gives one, else the asset scheme.
export function mediaUrl(path: string): string {
  const base = (globalThis as Partial<Window>).__TRELVIN_MEDIA_BASE__;
  return (typeof base === "string" ? base : "asset://localhost") + path.split("/").map(encodeURIComponent).join("/");
}
