// The code blocks of an answer, once drawn: each gets a Copy button, and one
// whose fence names a language the reader colours is coloured the same way.
// The colouring library is loaded the first time a block asks for it.
import { copyText } from "./api/files";

type Colour = typeof import("./files/colour");
let colour: Promise<Colour> | null = null;
const colourLib = () => (colour ??= import("./files/colour"));

// Longer blocks are left plain: colouring them would hold up the page.
const kColouredChars = 100_000;

// The fence's language, as markdown-it names it on the code element.
export function fenceLanguage(code: Element): string | null {
  for (const name of code.classList) if (name.startsWith("language-")) return name.slice("language-".length).toLowerCase();
  return null;
}

async function paint(code: HTMLElement, language: string): Promise<void> {
  const text = code.textContent ?? "";
  if (text.length > kColouredChars) return;
  const lib = await colourLib();
  // The block may have been drawn again meanwhile; only the same text is coloured.
  if (!code.isConnected || code.textContent !== text) return;
  const html = lib.colourHtml(text, language);
  if (html !== null) code.innerHTML = html;
}

function dress(pre: HTMLElement, failed: (err: unknown) => void): void {
  pre.dataset.dressed = "";
  const code = pre.querySelector<HTMLElement>(":scope > code");
  if (!code) return;
  const copy = document.createElement("button");
  copy.type = "button";
  copy.className = "code-copy";
  copy.textContent = "Copy";
  copy.addEventListener("click", () => {
    copyText(code.textContent ?? "").then(
      () => (copy.textContent = "Copied"),
      (err) => failed(err),
    );
  });
  pre.prepend(copy);
  const language = fenceLanguage(code);
  if (language) void paint(code, language).catch(() => {});
}

function dressAll(node: HTMLElement, failed: (err: unknown) => void): void {
  for (const pre of node.querySelectorAll<HTMLElement>("pre:not([data-dressed])")) dress(pre, failed);
}

// A Svelte action on an answer: dresses its code blocks now and whenever
// its blocks are drawn again.
export function codeBlocks(node: HTMLElement, failed: (err: unknown) => void = () => {}) {
  let current = failed;
  dressAll(node, current);
  const observer = new MutationObserver(() => dressAll(node, current));
  observer.observe(node, { childList: true, subtree: true });
  return {
    update(next: (err: unknown) => void) {
      current = next;
    },
    destroy() {
      observer.disconnect();
    },
  };
}
