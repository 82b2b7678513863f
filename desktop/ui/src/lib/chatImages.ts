// The pictures an answer names by full path, filled into the placeholders
// the Markdown renderer leaves: each is read through the chat image command
// (which admits only image files within its size cap) and shown as a data
// URL it answered, with a way to open it or show it in its folder. Nothing
// else of the answer becomes a picture.
import * as api from "./api/chatImages";

const kDataUrl = /^data:image\/(?:png|jpeg|gif|webp|svg\+xml|bmp|x-icon|avif);base64,[A-Za-z0-9+/]*={0,2}$/;

// A streamed answer renders its last block again at every piece: the
// pictures it names are read once. Bounded by the text held, not the count.
const kCacheChars = 64 * 1024 * 1024;
const cache = new Map<string, Promise<string>>();
const sizes = new Map<string, number>();
let held = 0;

function remember(path: string, read: Promise<string>): Promise<string> {
  cache.set(path, read);
  read.then(
    (url) => {
      if (cache.get(path) !== read) return;
      sizes.set(path, url.length);
      held += url.length;
      for (const [old] of cache) {
        if (held <= kCacheChars || old === path) break;
        forget(old);
      }
    },
    () => {
      if (cache.get(path) === read) cache.delete(path);
    },
  );
  return read;
}

function forget(path: string): void {
  cache.delete(path);
  held -= sizes.get(path) ?? 0;
  sizes.delete(path);
}

export function readPicture(path: string, read = api.readChatImage): Promise<string> {
  const known = cache.get(path);
  if (known) return known;
  return remember(
    path,
    read(path).then((url) => {
      if (typeof url !== "string" || !kDataUrl.test(url)) throw new Error(`${path} is not a picture this can show.`);
      return url;
    }),
  );
}

export function forgetPictures(): void {
  for (const [path] of cache) forget(path);
}

export type PictureActions = {
  read?: (path: string) => Promise<string>;
  open?: (path: string) => Promise<unknown>;
  reveal?: (path: string) => Promise<unknown>;
  failed?: (err: unknown) => void;
};

function button(text: string, className: string, act: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  b.textContent = text;
  b.addEventListener("click", act);
  return b;
}

async function fill(holder: HTMLElement, actions: PictureActions): Promise<void> {
  holder.dataset.filled = "";
  const path = holder.dataset.chatImage ?? "";
  const alt = holder.textContent ?? "";
  const failed = actions.failed ?? (() => {});
  let url: string;
  try {
    url = await readPicture(path, actions.read);
  } catch (err) {
    // The description stays, as text, with the reason on it.
    holder.classList.add("unread");
    holder.title = String(err);
    return;
  }
  const img = document.createElement("img");
  img.className = "chat-image-picture";
  img.alt = alt;
  img.src = url;
  const open = () => void (actions.open ?? api.openChatImage)(path).catch(failed);
  img.addEventListener("click", open);
  const bar = document.createElement("span");
  bar.className = "chat-image-actions";
  bar.append(
    button("Open", "chat-image-open", open),
    button("Show in folder", "chat-image-reveal", () => void (actions.reveal ?? api.revealChatImage)(path).catch(failed)),
  );
  holder.replaceChildren(img, bar);
  holder.classList.add("shown");
}

function fillAll(node: HTMLElement, actions: PictureActions): void {
  for (const holder of node.querySelectorAll<HTMLElement>("span.chat-image[data-chat-image]:not([data-filled])"))
    void fill(holder, actions);
}

// A Svelte action on an answer: fills its placeholders now and whenever the
// answer's blocks are drawn again.
export function chatImages(node: HTMLElement, actions: PictureActions = {}) {
  let current = actions;
  fillAll(node, current);
  const observer = new MutationObserver(() => fillAll(node, current));
  observer.observe(node, { childList: true, subtree: true });
  return {
    update(next: PictureActions) {
      current = next;
    },
    destroy() {
      observer.disconnect();
    },
  };
}
