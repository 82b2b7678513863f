// Files of channel messages: staged in base64 pieces before the post,
// and images read back in pieces to be shown on their messages.
import * as api from "../api/channels";
import { toBase64 } from "../images";

// A multiple of 3, so every piece encodes without padding of its own.
export const kPieceBytes = 192 * 1024;
// The backend's limit for one file and for a message's files together.
export const kMaxFileBytes = 25 * 1024 * 1024;
const kTokenChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An upload token: 32 letters and digits, random.
export function uploadToken(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  return [...random(32)].map((b) => kTokenChars[b % kTokenChars.length]).join("");
}

// The byte ranges a file of `size` bytes goes up in; one empty piece for
// an empty file, so that it is staged all the same.
export function pieces(size: number, piece = kPieceBytes): [number, number][] {
  const out: [number, number][] = [];
  for (let start = 0; start < size; start += piece) out.push([start, Math.min(size, start + piece)]);
  return out.length ? out : [[0, 0]];
}

export const fileName = (path: string) => path.split("/").at(-1) ?? path;

// Only images are served back; the others are shown by name.
export const isImage = (path: string) => /\.(png|jpe?g|gif|webp|bmp|svg|ico|avif)$/i.test(path);

export type Staged = { name: string; upload: string; size: number };

export async function stage(id: string, file: File): Promise<Staged> {
  if (file.size > kMaxFileBytes) throw new Error("That file is too big for a channel message (25 MB).");
  const upload = uploadToken();
  for (const [start, end] of pieces(file.size)) {
    const bytes = new Uint8Array(await file.slice(start, end).arrayBuffer());
    await api.channelUpload(id, upload, toBase64(bytes));
  }
  return { name: file.name || "file", upload, size: file.size };
}

// The image as a data URL, read piece by piece up to its size; a piece
// that brings nothing ends the reading, so a file that shrinks meanwhile
// cannot keep it going.
export async function readImage(id: string, path: string): Promise<string> {
  let offset = 0;
  let mime = "";
  let data = "";
  for (;;) {
    const chunk = await api.channelFile(id, path, offset);
    mime = chunk.mime;
    const got = atob(chunk.data);
    if (got.length === 0 || offset + got.length > kMaxFileBytes) break;
    data += got;
    offset += got.length;
    if (offset >= chunk.size) break;
  }
  return `data:${mime};base64,${btoa(data)}`;
}
