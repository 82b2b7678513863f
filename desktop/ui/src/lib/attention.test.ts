import { describe, expect, it } from "vitest";
import { Attention, notice, turnEnd, windowTitle } from "./attention";

describe("tabs that want the person", () => {
  it("counts tabs out of view once each, until the person looks at them", () => {
    let shown = "a";
    const attention = new Attention((tab) => tab === shown);
    expect(attention.raise("a")).toBe(false);
    expect(attention.raise("b")).toBe(true);
    expect(attention.raise("b")).toBe(true);
    expect(attention.raise("c")).toBe(true);
    expect(attention.count).toBe(2);
    shown = "b";
    attention.seen("b");
    expect(attention.count).toBe(1);
    expect(windowTitle(attention.count)).toBe("(1) Trelvin");
    expect(windowTitle(0)).toBe("Trelvin");
  });

  it.each([
    ["working", "done", "done"],
    ["blocked", "failed", "failed"],
    ["working", "idle", null],
    ["idle", "done", null],
    [undefined, "done", null],
    ["working", "blocked", null],
  ] as const)("a record going from %s to %s ends a turn: %s", (before, after, reason) => {
    expect(turnEnd(before, after)).toBe(reason);
  });

  it("says which tab and what it wants", () => {
    expect(notice("approval", "ada", "Write notes.txt\n\n--- a/notes.txt")).toEqual({ title: "ada", body: "Waiting for your approval: Write notes.txt" });
    expect(notice("done", "ada").body).toBe("Finished its turn.");
  });
});
