// A long streamed answer is rendered block by block: a block that a blank
// line has closed never changes again, so it is rendered once, and only the
// growing tail is rendered anew as pieces arrive. Blank lines inside a
// fenced code block do not end a block.
import { renderMarkdown } from "./markdown";

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let filled = false;
  for (let pos = 0; pos < text.length; ) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl + 1;
    const line = text.slice(pos, nl < 0 ? text.length : nl);
    const open = FENCE.exec(line);
    if (fence === null && open) fence = open[1];
    else if (fence !== null && open && open[1][0] === fence[0] && open[1].length >= fence.length && line.trim() === open[1])
      fence = null;
    if (fence === null && line.trim() === "" && filled && nl >= 0) {
      blocks.push(text.slice(start, end));
      start = end;
      filled = false;
    } else if (line.trim() !== "") {
      filled = true;
    }
    pos = end;
  }
  if (start < text.length) blocks.push(text.slice(start));
  return blocks;
}

const kCacheEntries = 2000;
const rendered = new Map<string, string>();

// A closed block renders the same every time; the cache is dropped whole
// when it grows past its bound.
export function renderBlock(block: string): string {
  let html = rendered.get(block);
  if (html === undefined) {
    html = renderMarkdown(block);
    if (rendered.size >= kCacheEntries) rendered.clear();
    rendered.set(block, html);
  }
  return html;
}

// The last block may still grow: each of its versions is seen once, so it
// is rendered without filling the cache.
export function renderBlocks(text: string): string[] {
  const blocks = splitBlocks(text);
  return blocks.map((block, i) => (i < blocks.length - 1 ? renderBlock(block) : renderMarkdown(block)));
}

export function cachedBlocks(): number {
  return rendered.size;
}
