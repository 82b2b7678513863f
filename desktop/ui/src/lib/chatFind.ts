// Finding words in the conversation as drawn: every place the text occurs
// (in any case), across the elements it spans, as ranges the window can
// select and scroll to. Folded rows hold text too; a match inside one opens it.

// Bounds on what one search walks and keeps, whatever the conversation holds.
const kMaxChars = 4_000_000;
const kMaxMatches = 1000;

export function findRanges(root: Node, query: string): Range[] {
  const needle = query.toLocaleLowerCase();
  if (needle === "") return [];
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    // Buttons and the like are the window's own words, not the conversation's.
    acceptNode: (n) =>
      n.parentElement?.closest("button, summary, .find-bar") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
  });
  const nodes: Text[] = [];
  const starts: number[] = [];
  let text = "";
  for (let n = walker.nextNode(); n && text.length < kMaxChars; n = walker.nextNode()) {
    nodes.push(n as Text);
    starts.push(text.length);
    text += (n as Text).data.toLocaleLowerCase();
  }
  // Lower-casing may change a text's length; such a node's places are off
  // by a little, never outside it.
  const at = (index: number): [Text, number] => {
    let lo = 0;
    let hi = nodes.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= index) lo = mid;
      else hi = mid - 1;
    }
    return [nodes[lo], Math.min(index - starts[lo], nodes[lo].length)];
  };
  const out: Range[] = [];
  for (let i = text.indexOf(needle); i >= 0 && out.length < kMaxMatches; i = text.indexOf(needle, i + needle.length)) {
    const range = doc.createRange();
    const [startNode, startOffset] = at(i);
    const [endNode, endOffset] = at(i + needle.length - 1);
    range.setStart(startNode, startOffset);
    range.setEnd(endNode, Math.min(endOffset + 1, endNode.length));
    out.push(range);
  }
  return out;
}

type Highlights = { set(name: string, h: unknown): void; delete(name: string): void };
type HighlightMaker = new (...ranges: Range[]) => unknown;
const highlights = (): [Highlights, HighlightMaker] | null => {
  const css = (globalThis as { CSS?: { highlights?: Highlights } }).CSS;
  const make = (globalThis as { Highlight?: HighlightMaker }).Highlight;
  return css?.highlights && make ? [css.highlights, make] : null;
};

// Marks every match, the shown one apart, while the find bar is open; where
// the engine cannot mark text, the shown one is selected instead.
export function markRanges(all: readonly Range[], shown: Range | null): void {
  const marks = highlights();
  if (!marks) {
    if (!shown) return;
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(shown);
    return;
  }
  const [set, Made] = marks;
  set.set("chat-find", new Made(...all));
  if (shown) set.set("chat-find-shown", new Made(shown));
  else set.delete("chat-find-shown");
}

export function clearMarks(): void {
  const marks = highlights();
  marks?.[0].delete("chat-find");
  marks?.[0].delete("chat-find-shown");
}

// Shows one match: the folds around it open and it is in view.
export function showRange(range: Range): void {
  for (let e = range.startContainer.parentElement; e; e = e.parentElement)
    if (e instanceof HTMLDetailsElement) e.open = true;
  range.startContainer.parentElement?.scrollIntoView({ block: "center" });
}

export function findCount(index: number, total: number): string {
  if (total === 0) return "No match";
  return `${index + 1} of ${total}${total >= kMaxMatches ? "+" : ""}`;
}
