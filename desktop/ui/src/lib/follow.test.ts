import { describe, expect, it } from "vitest";
import { Places, kMostDrawn, kShownItems, nextSpan, type Span } from "./follow";

// A view 100 px high over `height` px of conversation.
const at = (top: number, height: number) => ({ top, height, client: 100 });

describe("following a streaming answer", () => {
  it("stops when the person scrolls up, not when text grows or the engine moves the view, and resumes at the bottom", () => {
    const places = new Places();
    // Each step: where the view is, whether the person moved it, whether it follows then.
    const steps: [string, number, number, boolean, boolean][] = [
      ["a new tab follows", 0, 100, false, true],
      ["at the bottom", 400, 500, false, true],
      ["text grew before the view was moved", 400, 700, false, true],
      ["within the slack of the bottom", 597, 700, false, true],
      ["the engine put back an earlier place", 12, 700, false, true],
      ["moved back to the end", 600, 700, false, true],
      ["scrolled up", 300, 700, true, false],
      ["text grew while reading", 300, 900, false, false],
      ["scrolled down, not to the bottom", 500, 900, true, false],
      ["back at the bottom", 800, 900, true, true],
    ];
    for (const [step, top, height, byPerson, follow] of steps) {
      places.scrolled("a", at(top, height), byPerson);
      expect(places.of("a").follow, step).toBe(follow);
    }
  });

  it("keeps each tab's own place", () => {
    const places = new Places();
    places.scrolled("a", at(400, 500), true);
    places.scrolled("a", at(120, 500), true);
    places.scrolled("b", at(900, 1000), true);
    expect(places.of("a")).toEqual({ follow: false, top: 120 });
    expect(places.of("b")).toEqual({ follow: true, top: 900 });
    expect(places.of("c").follow).toBe(true);
  });

  it("follows again when the person sends, wherever they had scrolled to", () => {
    const places = new Places();
    places.scrolled("a", at(400, 500), true);
    places.scrolled("a", at(120, 500), true);
    places.follow("a");
    expect(places.of("a")).toEqual({ follow: true, top: 120 });
  });
});

describe("the items a view draws", () => {
  // Turns of three items stream in while the view follows or the person reads further up.
  function stream(span: Span, length: number, turns: number, follow: boolean): [Span, number] {
    for (let t = 0; t < turns; t++) {
      length += 3;
      span = nextSpan(span, length, 0, follow, false);
    }
    return [span, length];
  }

  it("stays bounded however long the answers stream, followed or read further up", () => {
    for (const follow of [true, false]) {
      const [span, length] = stream({ from: 0, until: 0 }, 0, 1000, follow);
      expect(span.until - span.from, `follow ${follow}`).toBeLessThanOrEqual(kMostDrawn);
      expect(span.from, `follow ${follow}`).toBe(follow ? length - kShownItems : 0);
    }
  });

  it("draws the newest again once the person is back at the bottom", () => {
    const [reading, length] = stream({ from: 0, until: 0 }, 0, 500, false);
    expect(reading.until).toBe(kMostDrawn);
    expect(nextSpan(reading, length, 0, true, false)).toEqual({ from: length - kShownItems, until: length });
  });

  it("moves back with the earliest items the model let go, and starts at the newest on another tab", () => {
    expect(nextSpan({ from: 120, until: 420 }, 500, 20, false, false)).toEqual({ from: 100, until: 400 });
    expect(nextSpan({ from: 120, until: 300 }, 500, 0, false, true)).toEqual({ from: 300, until: 500 });
  });
});
