// What the page shows, read from the document at the moment of a request:
// dialogs, errors, the toast, banners, the right panel, the selection and
// the window's size. Only what is visible counts, and no text is read past
// a bound, however large the page.
import { squeeze } from "./text";

// Whether an element is laid out; injectable where there is no layout.
export type LaidOut = (el: Element) => boolean;
export const laidOutOnScreen: LaidOut = (el) => el.getClientRects().length > 0;

// More than any line keeps, with room for masking to see a secret whole.
export const kTextLimit = 16_384;

function hiddenItself(el: Element): boolean {
  return (el as HTMLElement).hidden === true || el.getAttribute("aria-hidden") === "true";
}

// Laid out, and inside nothing hidden or hidden from assistive technology.
export function isVisible(el: Element, laidOut: LaidOut = laidOutOnScreen): boolean {
  for (let at: Element | null = el; at; at = at.parentElement) if (hiddenItself(at)) return false;
  return laidOut(el);
}

const kSkipped = new Set(["SCRIPT", "STYLE", "TEMPLATE", "BUTTON", "INPUT", "TEXTAREA", "SELECT", "NOSCRIPT"]);
const kBlocks = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "BR", "DD", "DETAILS", "DIV", "DL", "DT", "FIELDSET", "FIGCAPTION",
  "FIGURE", "FOOTER", "FORM", "H1", "H2", "H3", "H4", "H5", "H6", "HEADER", "HR", "LI", "MAIN", "NAV", "OL", "P",
  "PRE", "SECTION", "SUMMARY", "TABLE", "TD", "TH", "TR", "UL",
]);

const kMaxDepth = 256;

// The element's text as a person reads it, white space squeezed; hidden
// parts and controls left out; at most `limit` characters read.
export function textOf(el: Element, limit = kTextLimit): string {
  const parts: string[] = [];
  let length = 0;
  // Rendered markdown nests only so deep; anything deeper is left out.
  const walk = (node: Node, depth = 0): void => {
    if (depth > kMaxDepth) return;
    for (let child = node.firstChild; child && length < limit; child = child.nextSibling) {
      if (child.nodeType === 3) {
        const text = (child as Text).data.slice(0, limit - length);
        parts.push(text);
        length += text.length;
      } else if (child.nodeType === 1) {
        const element = child as Element;
        if (kSkipped.has(element.tagName) || hiddenItself(element)) continue;
        const block = kBlocks.has(element.tagName);
        if (block) parts.push(" ");
        walk(element, depth + 1);
        if (block) parts.push(" ");
      }
    }
  };
  walk(el);
  return squeeze(parts.join(""));
}

// The element's accessible label: aria-label, else the labelling element.
export function labelOf(el: Element): string {
  const label = el.getAttribute("aria-label");
  if (label && label.trim()) return squeeze(label);
  const by = el.getAttribute("aria-labelledby");
  if (by) {
    const named = by
      .split(/\s+/)
      .map((id) => el.ownerDocument.getElementById(id))
      .filter((e): e is HTMLElement => e !== null)
      .map((e) => textOf(e, 400))
      .join(" ");
    if (named.trim()) return squeeze(named);
  }
  return "";
}

function distinct(texts: string[], most: number, leaving: Set<string> = new Set()): string[] {
  const out: string[] = [];
  for (const text of texts) {
    if (out.length >= most) break;
    if (text && !leaving.has(text) && !out.includes(text)) out.push(text);
  }
  return out;
}

const kErrors = '[role="alert"]:not(.toast), .error:not(details)';
const kBanners = '.notices .notice, [role="status"]:not(.notices):not(.working), [role="banner"], .banner, .crash';
const kDialogs = '[role="dialog"], [role="alertdialog"]';
export const kMostErrors = 4;
export const kMostBanners = 3;

export type PageScreen = {
  dialogs: string[];
  errors: string[];
  toast?: string;
  banners: string[];
  panel?: { name: string; text: string };
  selection?: { label?: string; text: string };
  window: { width: number; height: number; theme?: string };
};

export type PageOptions = {
  laidOut?: LaidOut;
  // Dialogs described by lines of their own (Settings, the palette).
  ownLines?: (dialog: Element) => boolean;
  // The side panel when it is not the view itself, and its name.
  panel?: Element | null;
  panelName?: string;
  // A labelled selection of an editor, which goes before the page's own.
  selection?: { label: string; text: string } | null;
};

export function collectPage(doc: Document, options: PageOptions = {}): PageScreen {
  const laidOut = options.laidOut ?? laidOutOnScreen;
  const shown = (selector: string, within: ParentNode = doc) =>
    [...within.querySelectorAll(selector)].filter((el) => isVisible(el, laidOut));
  const errors = distinct(shown(kErrors).map((el) => textOf(el)), kMostErrors);
  const toastEl = shown(".toast")[0];
  const toast = toastEl ? textOf(toastEl) : "";
  const banners = distinct(
    shown(kBanners).map((el) => textOf(el)),
    kMostBanners,
    new Set([...errors, toast]),
  );
  const dialogs = shown(kDialogs)
    .filter((el) => !options.ownLines?.(el))
    .map((el) => [labelOf(el), textOf(el)].filter(Boolean).join(" — "))
    .filter(Boolean);
  const page: PageScreen = { dialogs, errors, banners, window: windowOf(doc) };
  if (toast) page.toast = toast;
  if (options.panel && isVisible(options.panel, laidOut)) {
    const heading = options.panel.querySelector("h1, h2, h3, h4");
    const name = options.panelName || labelOf(options.panel) || (heading ? textOf(heading, 200) : "");
    if (name) page.panel = { name, text: textOf(options.panel) };
  }
  const selection = options.selection?.text ? options.selection : (editorSelection(doc) ?? plainSelection(doc));
  if (selection) page.selection = selection;
  return page;
}

// A selection in an editor that names its file (data-see-path), labelled
// with the file and its line or lines.
export function editorSelection(doc: Document): { label: string; text: string } | null {
  const active = doc.activeElement;
  if (!(active instanceof HTMLTextAreaElement) || !active.dataset.seePath) return null;
  const { selectionStart: start, selectionEnd: end, value } = active;
  if (end <= start) return null;
  const first = lineAt(value, start);
  const last = lineAt(value, value[end - 1] === "\n" ? end - 1 : end);
  const label = `${active.dataset.seePath}:${first === last ? first : `${first}-${last}`}`;
  return { label, text: value.slice(start, Math.min(end, start + kTextLimit)) };
}

// The line (from 1) of a text position.
export function lineAt(text: string, position: number): number {
  let line = 1;
  for (let at = text.indexOf("\n"); at !== -1 && at < position; at = text.indexOf("\n", at + 1)) line++;
  return line;
}

function plainSelection(doc: Document): { text: string } | null {
  const selected = doc.getSelection?.()?.toString() ?? "";
  const text = selected.slice(0, kTextLimit);
  return text.trim() ? { text } : null;
}

function windowOf(doc: Document): PageScreen["window"] {
  const view = doc.defaultView;
  const out: PageScreen["window"] = { width: view?.innerWidth ?? 0, height: view?.innerHeight ?? 0 };
  const theme = doc.documentElement.dataset.theme;
  if (theme) out.theme = theme;
  return out;
}

// The errors of a view's area, shown or not: the view may be hidden by now.
export function errorsIn(area: Element | null | undefined, most = 2): string[] {
  if (!area) return [];
  return distinct([...area.querySelectorAll(kErrors)].map((el) => textOf(el, 2000)), most);
}

// The index of the first message at the top of the transcript's scroller.
export function firstMessageOnScreen(scroller: Element | null, laidOut: LaidOut = laidOutOnScreen): number | null {
  if (!scroller) return null;
  const top = scroller.getBoundingClientRect().top;
  for (const el of scroller.querySelectorAll("[data-item]")) {
    if (!isVisible(el, laidOut)) continue;
    const rect = el.getBoundingClientRect();
    // Scrolled past the top; a page with no layout has only empty boxes.
    if (rect.height > 0 && rect.bottom <= top) continue;
    const index = Number(el.getAttribute("data-item"));
    if (Number.isInteger(index)) return index;
  }
  return null;
}
