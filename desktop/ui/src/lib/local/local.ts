// What the local file dialog makes of a typed or pasted path.

const kVideo = new Set(["webm", "mp4", "mov"]);

// The extension of the path's last part, lower-cased: none for ".bashrc".
export function extensionOf(path: string): string {
  const name = path.trim().replace(/\/+$/, "").split("/").pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

// Videos play in the window; everything else opens as text.
export const isVideo = (path: string) => kVideo.has(extensionOf(path));

// The names the backend reads as images, so the reader asks for the picture.
const kImage = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "avif"]);
export const isImage = (path: string) => kImage.has(extensionOf(path));

// A path the backend takes as full; others are the tab's folder's.
export function isFullPath(path: string): boolean {
  const p = path.trim();
  return p.startsWith("/") || p.startsWith("~/") || p.startsWith("file://");
}
