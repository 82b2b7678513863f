// The window's open terminals: their screens fed by "term-output" and
// marked by "term-exit" whether or not the panel is shown, so closing the
// panel loses nothing.
import { listen } from "../ipc";
import { termClose, termOpen } from "../api/files";
import { TermScreen } from "./terminal";

// `version` moves when the screen's lines changed; the view reads them then.
export type Term = { id: number; title: string; screen: TermScreen; version: number; exited: boolean };

export const terms = $state({ list: [] as Term[], active: null as number | null });

let listening = false;
let drawQueued = false;
const dirty = new Set<number>();

// Screens are read out once a frame, however often output arrives.
function draw(): void {
  drawQueued = false;
  for (const t of terms.list) if (dirty.has(t.id)) t.version++;
  dirty.clear();
}

function find(p: unknown): Term | undefined {
  const id = typeof p === "object" && p !== null ? (p as { id?: unknown }).id : undefined;
  return terms.list.find((t) => t.id === id);
}

function listenOnce(): void {
  if (listening) return;
  listening = true;
  listen("term-output", (p) => {
    const term = find(p);
    const data = (p as { data?: unknown }).data;
    if (!term || typeof data !== "string") return;
    term.screen.write(data);
    dirty.add(term.id);
    if (!drawQueued) {
      drawQueued = true;
      requestAnimationFrame(draw);
    }
  });
  listen("term-exit", (p) => {
    const term = find(p);
    if (term) term.exited = true;
  });
}

export async function openTerminal(session: string | null, title: string): Promise<number> {
  listenOnce();
  const id = await termOpen(session ?? undefined);
  terms.list.push({ id, title, screen: new TermScreen(), version: 0, exited: false });
  terms.active = id;
  return id;
}

export async function closeTerminal(id: number): Promise<void> {
  await termClose(id);
  const at = terms.list.findIndex((t) => t.id === id);
  if (at >= 0) terms.list.splice(at, 1);
  if (terms.active === id) terms.active = terms.list.at(-1)?.id ?? null;
}
