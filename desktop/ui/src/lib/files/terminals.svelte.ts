// The window's open terminals: each an emulator fed by "term-output" and
// marked by "term-exit" whether or not the panel is shown, so closing the
// panel loses nothing; what it has drawn is acknowledged, which lets the
// backend send more. The emulator is loaded with the first terminal.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import { listen } from "../ipc";
import { termAck, termClose, termOpen } from "../api/files";
import { AckQueue, kScrollback } from "./terminal";
import "@xterm/xterm/css/xterm.css";

// `host` holds the emulator's screen; the panel moves it into view.
export type Term = { id: number; title: string; exited: boolean };
type Screen = { term: Terminal; fit: FitAddon; host: HTMLDivElement; opened: boolean; acks: AckQueue };

export const terms = $state({ list: [] as Term[], active: null as number | null });
const screens = new Map<number, Screen>();

let listening = false;

function idOf(p: unknown): number | undefined {
  const id = typeof p === "object" && p !== null ? (p as { id?: unknown }).id : undefined;
  return typeof id === "number" ? id : undefined;
}

function listenOnce(): void {
  if (listening) return;
  listening = true;
  listen("term-output", (p) => {
    const id = idOf(p);
    const data = (p as { data?: unknown }).data;
    const screen = id === undefined ? undefined : screens.get(id);
    // The emulator parses in slices of its own between frames, and says
    // when this piece is done.
    if (screen && typeof data === "string") screen.term.write(data, () => screen.acks.written(data.length));
  });
  listen("term-exit", (p) => {
    const term = terms.list.find((t) => t.id === idOf(p));
    if (term) term.exited = true;
  });
}

export function screenOf(id: number): Screen | undefined {
  return screens.get(id);
}

export async function openTerminal(session: string | null, title: string): Promise<number> {
  listenOnce();
  const [{ Terminal }, { FitAddon }] = await Promise.all([import("@xterm/xterm"), import("@xterm/addon-fit")]);
  const term = new Terminal({
    scrollback: kScrollback,
    fontFamily: getComputedStyle(document.documentElement).getPropertyValue("--mono") || "monospace",
    fontSize: 13,
    theme: { background: "#101012", foreground: "#e8e8e8", cursor: "#e8e8e8" },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  const host = document.createElement("div");
  host.className = "term-host";
  let id: number;
  try {
    id = await termOpen(session ?? undefined);
  } catch (err) {
    term.dispose();
    throw err;
  }
  screens.set(id, { term, fit, host, opened: false, acks: new AckQueue((count) => termAck(id, count)) });
  terms.list.push({ id, title, exited: false });
  terms.active = id;
  return id;
}

export async function closeTerminal(id: number): Promise<void> {
  await termClose(id);
  const at = terms.list.findIndex((t) => t.id === id);
  if (at >= 0) terms.list.splice(at, 1);
  screens.get(id)?.term.dispose();
  screens.get(id)?.host.remove();
  screens.delete(id);
  if (terms.active === id) terms.active = terms.list.at(-1)?.id ?? null;
}
