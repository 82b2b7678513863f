// Whether a conversation follows its streaming answer. It follows while the
// person is at the bottom, stops when they scroll up, and follows again once
// they are back at the bottom. Only a move up stops it: text arriving between
// two scroll events makes the view look above the bottom without anyone
// having scrolled.

export const kSlackPx = 4;

export type Place = { follow: boolean; top: number };
export type Metrics = { top: number; height: number; client: number };

export function atBottom(m: Metrics, slack = kSlackPx): boolean {
  return m.height - m.client - m.top <= slack;
}

export function nextPlace(prev: Place, m: Metrics): Place {
  if (atBottom(m)) return { follow: true, top: m.top };
  return { follow: prev.follow && m.top >= prev.top, top: m.top };
}

// Each tab's place, kept while another tab is shown; a tab not seen yet
// follows.
export class Places {
  private readonly byTab = new Map<string, Place>();

  of(tab: string): Place {
    return this.byTab.get(tab) ?? { follow: true, top: 0 };
  }

  scrolled(tab: string, m: Metrics): void {
    this.byTab.set(tab, nextPlace(this.of(tab), m));
  }

  // The person sent a prompt: the view goes down with the new turn.
  follow(tab: string): void {
    this.byTab.set(tab, { ...this.of(tab), follow: true });
  }

  forget(tab: string): void {
    this.byTab.delete(tab);
  }
}
