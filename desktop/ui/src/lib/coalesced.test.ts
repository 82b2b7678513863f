import { describe, expect, it } from "vitest";
import { Coalesced } from "./coalesced";

describe("a coalesced read", () => {
  it("runs once at a time, and once more for any number of pokes meanwhile", async () => {
    let runs = 0;
    let active = 0;
    let most = 0;
    const gates: (() => void)[] = [];
    const reader = new Coalesced(async () => {
      runs++;
      most = Math.max(most, ++active);
      await new Promise<void>((r) => gates.push(r));
      active--;
    });
    reader.poke();
    for (let i = 0; i < 50; i++) reader.poke();
    expect(runs).toBe(1);
    gates.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
    gates.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
    expect(most).toBe(1);
    // A failing read does not stop the next poke.
    const failing = new Coalesced(async () => {
      runs++;
      throw new Error("gone");
    });
    failing.poke();
    await new Promise((r) => setTimeout(r, 0));
    failing.poke();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(4);
  });
});
