import { describe, expect, it } from "vitest";
import type { CopyView } from "../api/sql";
import { byWorktree, copyStatus, sizeText } from "./copies";

const copy = (over: Partial<CopyView>): CopyView => ({
  id: "c1",
  source: "pg",
  name: "pg_wt",
  driver: "postgres",
  worktree: "/w/a",
  space: "/w",
  agent: "scout",
  state: "ready",
  made: 0,
  error: null,
  blockers: [],
  tracked: false,
  env: [],
  label: "pg_wt",
  orphan: false,
  size: 10,
  ...over,
});

describe("the database copies list", () => {
  it.each([
    [null, "size unknown"],
    [0, "0 bytes"],
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [1536, "1.5 KB"],
    [7 * 1024 * 1024, "7.0 MB"],
    [3 * 1024 ** 4, "3.0 TB"],
    [5 * 1024 ** 5, "5120.0 TB"],
  ])("shows %s bytes as %j", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each<[Partial<CopyView>, string]>([
    [{ state: "ready" }, "Ready"],
    [{ state: "making" }, "Copying…"],
    [{ state: "failed", error: "pg_dump: no such database" }, "Failed: pg_dump: no such database"],
    [{ state: "failed", error: null }, "Failed"],
    [{ state: "blocked", blockers: ["read-only", "reached through SSH"] }, "Not copied: read-only; reached through SSH"],
    [{ state: "skipped", error: "left over" }, "Skipped"],
  ])("says %j as %j", (over, text) => {
    expect(copyStatus(copy(over))).toBe(text);
  });

  it("groups copies by worktree in the order they come", () => {
    const list = [copy({ id: "1", worktree: "/w/b" }), copy({ id: "2", worktree: "/w/a" }), copy({ id: "3", worktree: "/w/b" })];
    expect(byWorktree(list).map((g) => [g.worktree, g.copies.map((c) => c.id)])).toEqual([
      ["/w/b", ["1", "3"]],
      ["/w/a", ["2"]],
    ]);
  });
});
