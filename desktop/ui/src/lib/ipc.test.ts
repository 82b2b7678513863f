import { describe, expect, it, vi } from "vitest";
import { deliver, installEventHook, listen } from "./ipc";

describe("event delivery", () => {
  it("hands each event of a batch to its listeners in order", () => {
    const seen: unknown[] = [];
    const offA = listen("a", (p) => seen.push(["a", p]));
    const offB = listen("b", (p) => seen.push(["b", p]));
    deliver([
      { event: "a", payload: 1 },
      { event: "b", payload: 2 },
      { event: "c", payload: 3 },
      { event: "a", payload: 4 },
    ]);
    expect(seen).toEqual([
      ["a", 1],
      ["b", 2],
      ["a", 4],
    ]);
    offA();
    offB();
  });

  it("stops delivering after unlisten and survives a failing listener", () => {
    const good = vi.fn();
    const off = listen("x", () => {
      throw new Error("boom");
    });
    const offGood = listen("x", good);
    vi.spyOn(console, "error").mockImplementation(() => {});
    deliver([{ event: "x", payload: "p" }]);
    expect(good).toHaveBeenCalledWith("p");
    offGood();
    deliver([{ event: "x", payload: "q" }]);
    expect(good).toHaveBeenCalledTimes(1);
    off();
  });

  it("delivers batches that arrived before the hook was installed", () => {
    const got: unknown[] = [];
    const off = listen("early", (p) => got.push(p));
    const fakeWindow = { __TRELVIN_PENDING__: [{ event: "early", payload: 7 }] } as unknown as Window;
    installEventHook(fakeWindow);
    expect(got).toEqual([7]);
    expect(fakeWindow.__TRELVIN_PENDING__).toBeUndefined();
    expect(typeof fakeWindow.__TRELVIN_EVENTS__).toBe("function");
    off();
  });
});
