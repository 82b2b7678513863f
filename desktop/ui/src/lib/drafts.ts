// What the person has typed into each tab's composer and not sent yet.
// Every tab keeps its own, so switching tabs never carries text, pictures
// or a pending question over to another tab's agent.
import type { Picked } from "./images";

export type Draft = {
  text: string;
  images: Picked[];
  refused: string[];
  // How many tabs a tagged question would ask, while the person confirms.
  confirming: number | null;
  asking: boolean;
};

export const emptyDraft = (): Draft => ({ text: "", images: [], refused: [], confirming: null, asking: false });

export class Drafts {
  // `store` is the view's reactive record; `blank` makes a draft for a tab
  // the window has not been told of yet.
  constructor(
    private readonly store: Record<string, Draft>,
    private readonly blank: () => Draft = emptyDraft,
  ) {}

  // Made when a tab becomes known, never while the view renders.
  know(tabs: Iterable<string>): void {
    for (const tab of tabs) if (!(tab in this.store)) this.store[tab] = emptyDraft();
  }

  of(tab: string): Draft {
    return this.store[tab] ?? this.blank();
  }

  // The draft's prompt, leaving the tab's composer empty.
  take(tab: string): { text: string; images: Picked[] } {
    const draft = this.store[tab];
    if (!draft) return { text: "", images: [] };
    const taken = { text: draft.text, images: draft.images };
    draft.text = "";
    draft.images = [];
    draft.refused = [];
    draft.confirming = null;
    return taken;
  }

  forget(tab: string): void {
    delete this.store[tab];
  }
}
