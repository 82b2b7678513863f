// Pictures attached to a prompt: pasted or picked, checked for kind and
// size before they are read, and sent as base64 with their media type.
import type { ImageAttachment } from "./api/types";

// Agents take pictures up to about 5 MB each; a handful per prompt.
export const kMaxImageBytes = 5 * 1024 * 1024;
export const kMaxImages = 6;
export const kImageTypes = ["image/png", "image/jpeg", "image/gif", "image/webp"];

export type Picked = ImageAttachment & { name: string };

// Why this file cannot be attached next to `count` others; null when it can.
export function refusal(file: { name: string; type: string; size: number }, count: number): string | null {
  if (!kImageTypes.includes(file.type)) return `${file.name || "This file"} is not a PNG, JPEG, GIF or WebP picture.`;
  if (file.size > kMaxImageBytes) return `${file.name || "This picture"} is larger than 5 MB.`;
  if (count >= kMaxImages) return `A prompt takes at most ${kMaxImages} pictures.`;
  return null;
}

export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const kChunk = 0x8000;
  for (let i = 0; i < bytes.length; i += kChunk) binary += String.fromCharCode(...bytes.subarray(i, i + kChunk));
  return btoa(binary);
}

// The files that can be attached, read; the reasons of those that cannot.
export async function pick(
  files: Iterable<File>,
  already: number,
): Promise<{ images: Picked[]; refused: string[] }> {
  const images: Picked[] = [];
  const refused: string[] = [];
  for (const file of files) {
    const why = refusal(file, already + images.length);
    if (why) {
      refused.push(why);
      continue;
    }
    const data = toBase64(new Uint8Array(await file.arrayBuffer()));
    images.push({ media_type: file.type, data, name: file.name });
  }
  return { images, refused };
}

// Paste and drop handlers that hand the files they carry to `attach`;
// pasted text stays the field's own.
export function fileTakers(attach: (files: File[]) => void, pasted: (f: File) => boolean = () => true) {
  const take = (event: Event, list: FileList | null | undefined, keep: (f: File) => boolean) => {
    const files = [...(list ?? [])].filter(keep);
    if (files.length === 0) return;
    event.preventDefault();
    attach(files);
  };
  return {
    paste: (event: ClipboardEvent) => take(event, event.clipboardData?.files, pasted),
    drop: (event: DragEvent) => take(event, event.dataTransfer?.files, () => true),
  };
}

// What send_prompt takes: exactly the two fields of each attachment.
export const attachments = (picked: readonly Picked[]): ImageAttachment[] =>
  picked.map(({ media_type, data }) => ({ media_type, data }));
