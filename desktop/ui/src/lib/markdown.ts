// Agent text is Markdown written by a program we do not trust: raw HTML in
// it is shown as text, and what markdown-it makes is sanitised again before
// it reaches the page, so no script, handler or foreign scheme gets through.
import MarkdownIt from "markdown-it";
import DOMPurify from "dompurify";

const md = new MarkdownIt({ html: false, linkify: true, breaks: false });

// "- [ ] step" and "- [x] step" are check boxes, shown and never changed.
md.core.ruler.after("inline", "task-boxes", (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== "inline" || tokens[i - 1].type !== "paragraph_open" || tokens[i - 2].type !== "list_item_open")
      continue;
    const first = inline.children?.[0];
    const mark = first?.type === "text" ? /^\[([ xX])\] /.exec(first.content) : null;
    if (!first || !mark) continue;
    first.content = first.content.slice(mark[0].length);
    const box = new state.Token("html_inline", "", 0);
    box.content = `<input type="checkbox" disabled${mark[1] === " " ? "" : " checked"}> `;
    inline.children!.unshift(box);
    tokens[i - 2].attrJoin("class", "task");
  }
});

// A picture named by its full path ("/…" or "~/…") stands in the text as a
// placeholder holding that path and its description; the conversation asks
// the chat image command for the picture and shows only what it answers.
// Every other picture, remote ones above all, stays out.
export function chatImagePath(src: string): string | null {
  const path = md.normalizeLinkText(src).trim();
  return path.startsWith("/") || path.startsWith("~/") ? path : null;
}

md.renderer.rules.image = (tokens, idx) => {
  const token = tokens[idx];
  const path = chatImagePath(token.attrGet("src") ?? "");
  if (path === null) return "";
  const alt = md.utils.escapeHtml(token.content);
  return `<span class="chat-image" data-chat-image="${md.utils.escapeHtml(path)}">${alt}</span>`;
};

// Only these schemes survive in links.
const SAFE_URL = /^(?:https?:|mailto:|#)/i;

const purifier = DOMPurify();
purifier.addHook("afterSanitizeAttributes", (node) => {
  if (node.tagName === "A") {
    const href = node.getAttribute("href") ?? "";
    if (!SAFE_URL.test(href)) node.removeAttribute("href");
    // Links open outside the window (the page catches their clicks).
    node.setAttribute("rel", "noopener noreferrer");
  }
  // Only the task boxes made above are inputs.
  if (node.tagName === "INPUT" && node.getAttribute("type") !== "checkbox") node.remove();
  if (node.tagName === "IMG") {
    // Remote pictures in agent text would reach the network unasked.
    node.remove();
  }
});

const PURIFY_OPTIONS = {
  ALLOWED_TAGS: [
    "p", "br", "hr", "em", "strong", "s", "del", "code", "pre", "blockquote",
    "ul", "ol", "li", "a", "h1", "h2", "h3", "h4", "h5", "h6",
    "table", "thead", "tbody", "tr", "th", "td", "input", "span",
  ],
  ALLOWED_ATTR: ["href", "rel", "start", "class", "align", "type", "checked", "disabled", "data-chat-image"],
  ALLOW_DATA_ATTR: false,
};

export function renderMarkdown(text: string): string {
  return purifier.sanitize(md.render(text), PURIFY_OPTIONS) as string;
}
