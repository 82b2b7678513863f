import { describe, expect, it } from "vitest";
import { kLookingAt, readLookingAt, writeLookingAt } from "./setting";

describe("the lookingAt setting", () => {
  it("is on unless the person turned it off", () => {
    const kept = new Map<string, string>();
    const storage = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    expect(readLookingAt(storage)).toBe(true);
    expect(readLookingAt(null)).toBe(true);
    writeLookingAt(storage, false);
    expect(readLookingAt(storage)).toBe(false);
    writeLookingAt(storage, true);
    expect(readLookingAt(storage)).toBe(true);
    kept.set("trelvin.lookingAt", "garbage");
    expect(readLookingAt(storage)).toBe(true);
    const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } };
    expect(readLookingAt(broken)).toBe(true);
    expect(() => writeLookingAt(broken, false)).not.toThrow();
    expect(kLookingAt.buttons).toEqual(["Off", "On"]);
  });
});
