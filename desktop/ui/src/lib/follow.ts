// Whether a conversation follows its streaming answer. It follows while the
// person is at the bottom, stops when they scroll up, and follows again once
// they are back at the bottom. Only the person's move up stops it: text
// arriving between two scroll events makes the view look above the bottom
// without anyone having scrolled, and the engine moves the view up on its own
// too (it puts back a place it had a few frames earlier when a conversation
// first outgrows its view).

export const kSlackPx = 4;

export type Place = { follow: boolean; top: number };
export type Metrics = { top: number; height: number; client: number };

export function atBottom(m: Metrics, slack = kSlackPx): boolean {
  return m.height - m.client - m.top <= slack;
}

export function nextPlace(prev: Place, m: Metrics, byPerson: boolean): Place {
  if (atBottom(m)) return { follow: true, top: m.top };
  return { follow: prev.follow && (m.top >= prev.top || !byPerson), top: m.top };
}

// Each tab's place, kept while another tab is shown; a tab not seen yet
// follows.
export class Places {
  private readonly byTab = new Map<string, Place>();

  of(tab: string): Place {
    return this.byTab.get(tab) ?? { follow: true, top: 0 };
  }

  scrolled(tab: string, m: Metrics, byPerson: boolean): void {
    this.byTab.set(tab, nextPlace(this.of(tab), m, byPerson));
  }

  // The person sent a prompt: the view goes down with the new turn.
  follow(tab: string): void {
    this.byTab.set(tab, { ...this.of(tab), follow: true });
  }

  forget(tab: string): void {
    this.byTab.delete(tab);
  }
}

// Only the newest items are drawn: a long conversation's elements would
// otherwise pile up for as long as its tab stays open.
export const kShownItems = 200;
// While the person reads further up, newer items are drawn below them only
// up to this many: the rest wait until they reach the bottom and follow again.
export const kMostDrawn = 300;

// The items a view draws, [from, until) of the items the model holds.
export type Span = { from: number; until: number };

// The span after the model changed: `length` items held now, the earliest
// `moved` of the previous ones let go; `fresh` when another tab is shown.
// While following, the first drawn moves on with the newest; while reading
// further up it stays put, so nothing moves under the person.
export function nextSpan(prev: Span, length: number, moved: number, follow: boolean, fresh: boolean): Span {
  const newest = Math.max(0, length - kShownItems);
  const from = Math.max(0, prev.from - moved);
  if (fresh || from > length) return { from: newest, until: length };
  if (follow) return { from: Math.max(from, newest), until: length };
  const until = Math.max(0, prev.until - moved);
  return { from, until: Math.min(length, Math.max(until, from + kMostDrawn)) };
}
