// Links in the page never open in the window: a click on one goes to the
// person's browser (or mail program) through the opener, and only for the
// schemes a browser should get.
const kOpened = new Set(["http:", "https:", "mailto:"]);

export function externalUrl(href: string | null): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return kOpened.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

// Catches every link click in `root`; `open` gets the links that may leave.
export function catchLinks(root: Document, open: (url: string) => void): () => void {
  const click = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!target) return;
    const href = target.getAttribute("href") ?? "";
    // A link within the page itself stays.
    if (href.startsWith("#")) return;
    event.preventDefault();
    const url = externalUrl(href);
    if (url && event.button === 0) open(url);
  };
  root.addEventListener("click", click, true);
  root.addEventListener("auxclick", click, true);
  return () => {
    root.removeEventListener("click", click, true);
    root.removeEventListener("auxclick", click, true);
  };
}
