// The "@name" completion of a composer: the names offered for the tag the
// caret is in, the one chosen with the arrows, and the text once one is
// taken.
import { tick } from "svelte";
import { complete, completions, tagAt } from "./model";

export class TagCompletion {
  options = $state<string[]>([]);
  option = $state(0);
  private tag: { start: number; query: string } | null = null;

  // `offer`: what a query offers, the names starting with it unless told.
  typed(text: string, caret: number, names: readonly string[], offer = completions): void {
    this.tag = tagAt(text, caret);
    this.options = this.tag ? offer(this.tag.query, names) : [];
    this.option = 0;
  }

  close(): void {
    this.options = [];
    this.tag = null;
  }

  // The text with the tag replaced by `name`, and where the caret goes;
  // null when the caret is in no tag.
  take(text: string, caret: number, name: string): { text: string; caret: number } | null {
    if (!this.tag) return null;
    const done = complete(text, this.tag.start, caret, name);
    this.close();
    return done;
  }

  // Takes `name` into the field through `set`, then puts the caret after it.
  async into(field: HTMLTextAreaElement, text: string, name: string, set: (text: string) => void): Promise<void> {
    const done = this.take(text, field.selectionStart ?? text.length, name);
    if (!done) return;
    set(done.text);
    await tick();
    field.focus();
    field.setSelectionRange(done.caret, done.caret);
  }

  // The list's own keys while it is open; true when the key was one of them.
  key(event: KeyboardEvent, choose: (name: string) => void): boolean {
    if (this.options.length === 0) return false;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      const n = this.options.length;
      this.option = (this.option + (event.key === "ArrowDown" ? 1 : n - 1)) % n;
    } else if (event.key === "Enter" || event.key === "Tab") {
      choose(this.options[this.option]);
    } else if (event.key === "Escape") {
      this.close();
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  }
}
