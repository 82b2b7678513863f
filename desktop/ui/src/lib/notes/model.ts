// The notes pane's logic: what the commands and the "notes-model" event
// answer read defensively, snippets split so the query's words stand out
// without any markup of the note's own, and the graph's layout.
import type { GraphEdge, GraphNode, ModelProgress, NoteGraph, NoteLinks, SearchHit, SyncReport } from "../api/notes";

const str = (v: unknown): v is string => typeof v === "string";
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter(str) : []);

export function readReport(v: unknown): SyncReport | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  return { notes: num(r.notes), embedded: num(r.embedded), pending: num(r.pending), model_ready: r.model_ready === true };
}

export function readProgress(v: unknown): ModelProgress | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  return { received: num(p.received), total: num(p.total), done: p.done === true, error: str(p.error) ? p.error : null };
}

export function readHits(v: unknown): SearchHit[] {
  if (!Array.isArray(v)) return [];
  return v.filter((h) => h && str(h.path)).map((h) => ({ path: h.path, snippet: str(h.snippet) ? h.snippet : "" }));
}

export function readLinks(v: unknown): NoteLinks {
  const l = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const similar = Array.isArray(l.similar)
    ? l.similar
        .filter((s) => s && str(s.path))
        .map((s) => ({ path: s.path as string, score: typeof s.score === "number" && Number.isFinite(s.score) ? s.score : null }))
    : [];
  return { out: strings(l.out), back: strings(l.back), similar, mentions: strings(l.mentions) };
}

export function readGraph(v: unknown): NoteGraph {
  const g = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const nodes: GraphNode[] = Array.isArray(g.nodes)
    ? g.nodes.filter((n) => n && str(n.path)).map((n) => ({ path: n.path, title: str(n.title) ? n.title : "" }))
    : [];
  const known = new Set(nodes.map((n) => n.path));
  const edges: GraphEdge[] = Array.isArray(g.edges)
    ? g.edges
        .filter((e) => e && str(e.a) && str(e.b) && known.has(e.a) && known.has(e.b))
        .map((e) => ({ a: e.a, b: e.b, kind: e.kind === "near" ? "near" : "link", w: num(e.w) }))
    : [];
  return { nodes, edges };
}

// The report as one sentence.
export function reportText(r: SyncReport): string {
  const notes = `${r.notes} note${r.notes === 1 ? "" : "s"} indexed`;
  if (!r.model_ready) return `${notes}; similar notes wait for the embedding model.`;
  return r.pending > 0 ? `${notes}, ${r.embedded} embedded, ${r.pending} still to embed.` : `${notes}, ${r.embedded} embedded.`;
}

const kUnits = ["B", "KB", "MB", "GB"];
function size(bytes: number): string {
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < kUnits.length - 1) {
    v /= 1024;
    u++;
  }
  return `${u === 0 ? v : v.toFixed(1)} ${kUnits[u]}`;
}

// The download as a fraction for the bar (null while its size is unknown)
// and a sentence.
export function progressView(p: ModelProgress): { fraction: number | null; text: string } {
  const fraction = p.total > 0 ? Math.min(1, p.received / p.total) : null;
  if (p.error) return { fraction, text: `The embedding model did not download: ${p.error}` };
  if (p.done) return { fraction: 1, text: "The embedding model is downloaded." };
  const of = p.total > 0 ? ` of ${size(p.total)}` : "";
  return { fraction, text: `Downloading the embedding model: ${size(p.received)}${of}` };
}

export type Segment = { text: string; mark: boolean };

// The snippet cut into plain and marked pieces: each of the query's words
// (two characters or more), matched without regard to case. The pieces are
// shown as text, so a note's "<img …>" stays letters on the screen.
export function markSnippet(snippet: string, query: string): Segment[] {
  const words = [...new Set(query.toLowerCase().split(/[\s"*()^:]+/u).filter((w) => w.length >= 2))].slice(0, 16);
  if (words.length === 0 || snippet.length === 0) return snippet ? [{ text: snippet, mark: false }] : [];
  const lower = snippet.toLowerCase();
  // Lower case can change the length of some letters: then nothing is
  // marked rather than the wrong letters.
  if (lower.length !== snippet.length) return [{ text: snippet, mark: false }];
  const out: Segment[] = [];
  let plain = 0;
  let i = 0;
  while (i < snippet.length) {
    // Longest word first, so "kiwis" wins over "kiwi".
    let hit = 0;
    for (const w of words) if (w.length > hit && lower.startsWith(w, i)) hit = w.length;
    if (hit === 0) {
      i++;
      continue;
    }
    if (i > plain) out.push({ text: snippet.slice(plain, i), mark: false });
    out.push({ text: snippet.slice(i, i + hit), mark: true });
    i += hit;
    plain = i;
  }
  if (plain < snippet.length) out.push({ text: snippet.slice(plain), mark: false });
  return out;
}

export const kMinHops = 1;
export const kMaxHops = 3;
export function clampHops(h: number): number {
  return Number.isFinite(h) ? Math.min(kMaxHops, Math.max(kMinHops, Math.round(h))) : 2;
}

// A note's name on the screen: its title, else its path without ".md".
export function noteName(path: string, title = ""): string {
  return title.trim() || path.replace(/\.md$/i, "");
}

export type Point = { x: number; y: number };

// Pairs pushed apart in one layout, whatever the graph's size.
const kPairBudget = 3_000_000;

// Our own small force layout: nodes start on a circle by their order (so
// one answer always draws alike), are pushed apart and pulled along their
// edges for a bounded number of rounds.
export function layoutGraph(graph: NoteGraph, rounds = 120): Map<string, Point> {
  const n = graph.nodes.length;
  const pos = graph.nodes.map((_, i) => ({
    x: Math.cos((2 * Math.PI * i) / Math.max(1, n)) * 100,
    y: Math.sin((2 * Math.PI * i) / Math.max(1, n)) * 100,
  }));
  const index = new Map(graph.nodes.map((node, i) => [node.path, i]));
  const edges = graph.edges.map((e) => [index.get(e.a)!, index.get(e.b)!] as const).filter(([a, b]) => a !== b);
  // The push is quadratic: a large graph gets fewer rounds, so that a whole
  // vault's graph is laid out in a fraction of a second.
  const steps = Math.max(1, Math.min(rounds, Math.floor(kPairBudget / Math.max(1, (n * n) / 2))));
  for (let round = 0; round < steps; round++) {
    const cool = 1 - round / steps;
    const move = pos.map(() => ({ x: 0, y: 0 }));
    for (let i = 0; i < n; i++)
      for (let j = i + 1; j < n; j++) {
        const dx = pos[i].x - pos[j].x;
        const dy = pos[i].y - pos[j].y;
        const d2 = Math.max(1, dx * dx + dy * dy);
        const f = 900 / d2;
        move[i].x += dx * f;
        move[i].y += dy * f;
        move[j].x -= dx * f;
        move[j].y -= dy * f;
      }
    for (const [a, b] of edges) {
      const dx = pos[b].x - pos[a].x;
      const dy = pos[b].y - pos[a].y;
      move[a].x += dx * 0.05;
      move[a].y += dy * 0.05;
      move[b].x -= dx * 0.05;
      move[b].y -= dy * 0.05;
    }
    for (let i = 0; i < n; i++) {
      const len = Math.hypot(move[i].x, move[i].y);
      const cap = 10 * cool + 0.5;
      const k = len > cap ? cap / len : 1;
      pos[i].x += move[i].x * k;
      pos[i].y += move[i].y * k;
    }
  }
  return new Map(graph.nodes.map((node, i) => [node.path, pos[i]]));
}

// Where the laid-out points go on a canvas of `width` × `height`: the open
// note at the middle, the scale the largest that keeps every note inside
// the margin (never above 1.5, so two notes don't fill the screen).
export function centreGraph(
  points: Map<string, Point>,
  center: string | null,
  width: number,
  height: number,
  margin = 24,
): Map<string, Point> {
  const out = new Map<string, Point>();
  if (points.size === 0) return out;
  let cx = 0;
  let cy = 0;
  const c = center === null ? undefined : points.get(center);
  if (c) {
    cx = c.x;
    cy = c.y;
  } else {
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    for (const p of points.values()) {
      minX = Math.min(minX, p.x);
      maxX = Math.max(maxX, p.x);
      minY = Math.min(minY, p.y);
      maxY = Math.max(maxY, p.y);
    }
    cx = (minX + maxX) / 2;
    cy = (minY + maxY) / 2;
  }
  let reachX = 0;
  let reachY = 0;
  for (const p of points.values()) {
    reachX = Math.max(reachX, Math.abs(p.x - cx));
    reachY = Math.max(reachY, Math.abs(p.y - cy));
  }
  const roomX = Math.max(0, width / 2 - margin);
  const roomY = Math.max(0, height / 2 - margin);
  const scale = Math.min(1.5, reachX > 0 ? roomX / reachX : 1.5, reachY > 0 ? roomY / reachY : 1.5);
  for (const [path, p] of points) out.set(path, { x: width / 2 + (p.x - cx) * scale, y: height / 2 + (p.y - cy) * scale });
  return out;
}

// The note under a click, if one is within `radius`.
export function nodeAt(points: Map<string, Point>, x: number, y: number, radius = 10): string | null {
  let best: string | null = null;
  let bestD = radius * radius;
  for (const [path, p] of points) {
    const d = (p.x - x) ** 2 + (p.y - y) ** 2;
    if (d <= bestD) {
      bestD = d;
      best = path;
    }
  }
  return best;
}

// A note's [[links]] as links the body can follow: [[target]] and
// [[target|words]] become Markdown links to "#note:" and the target; fenced
// and inline code keep their brackets.
const kWikiLink = /\[\[([^\[\]|\n]{1,200})(?:\|([^\[\]\n]{1,200}))?\]\]/g;
const kCode = /(```[\s\S]*?(?:```|$)|`[^`\n]*`)/;
export const kNoteHref = "#note:";

const escapeLabel = (text: string) => text.replace(/[\\[\]*_`<>]/g, (c) => `\\${c}`);

export function wikiLinked(body: string): string {
  return body
    .split(kCode)
    .map((piece, i) =>
      i % 2 === 1
        ? piece
        : piece.replace(kWikiLink, (_, target: string, words?: string) => {
            const to = target.trim();
            return `[${escapeLabel((words ?? target).trim())}](${kNoteHref}${encodeURIComponent(to)})`;
          }),
    )
    .join("");
}

// The note a link names: one of the note's resolved links when it is that
// note by path or by name (in any case), else the name as a Markdown file.
export function noteTarget(target: string, out: readonly string[]): string {
  const t = target.trim().toLowerCase();
  const name = (p: string) => (p.split("/").pop() ?? p).replace(/\.md$/i, "").toLowerCase();
  const known = out.find((p) => p.toLowerCase() === t || p.toLowerCase() === `${t}.md`) ?? out.find((p) => name(p) === name(t));
  if (known) return known;
  return /\.md$/i.test(target.trim()) ? target.trim() : `${target.trim()}.md`;
}
