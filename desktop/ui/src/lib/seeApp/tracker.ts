// What the window remembers between requests for the description: the
// view on screen, the view the person left for chat (with when, and its
// state then), and the last cursor line of each open file.
import type { ViewDetails } from "./describe";

export type LeftView = ViewDetails & { view: string; errors: string[]; leftAt: number };

const kCursorsKept = 200;

export class ViewTracker {
  current = "chat";
  left: LeftView | null = null;
  private readonly cursors = new Map<string, number>();

  // A change of view; `snapshot` reads the view being left while it is
  // still there. Only a switch to chat from another view is remembered.
  change(view: string, now: number, snapshot: (view: string) => ViewDetails & { errors?: string[] }): void {
    if (view === this.current) return;
    if (view === "chat") {
      const state = snapshot(this.current);
      this.left = { ...state, errors: state.errors ?? [], view: this.current, leftAt: now };
    } else {
      this.left = null;
    }
    this.current = view;
  }

  cursor(path: string, line: number): void {
    this.cursors.delete(path);
    this.cursors.set(path, line);
    if (this.cursors.size > kCursorsKept) this.cursors.delete(this.cursors.keys().next().value as string);
  }

  lineOf(path: string): number | null {
    return this.cursors.get(path) ?? null;
  }
}
