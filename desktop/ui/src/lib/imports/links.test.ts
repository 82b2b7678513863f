import { describe, expect, it } from "vitest";
import { importFlows, readImportLink } from "./links";

describe("the import flow a link names", () => {
  it.each([
    ["trelvin://import?worktrees", { flow: "worktrees", folder: null }],
    ["trelvin://import?worktrees=%2Fhome%2Fa%20b%2Fws", { flow: "worktrees", folder: "/home/a b/ws" }],
    ["trelvin://import?worktrees=%20%20", { flow: "worktrees", folder: null }],
    ["trelvin://import?mcp&worktrees=/x", { flow: "mcp" }],
    ["trelvin://import?mcp#frag", { flow: "mcp" }],
    ["trelvin://import?workflow=abc", { flow: "unknown", name: "workflow" }],
    ["trelvin://import?" + "n".repeat(100), { flow: "unknown", name: "n".repeat(40) }],
    ["trelvin://import?", null],
    ["trelvin://import/x?mcp", null],
    ["https://example.com/?mcp", null],
    ["trelvin://import?worktrees=" + "a".repeat(16400), null],
  ])("%s", (link, flow) => expect(readImportLink(link)).toEqual(flow));

  it("opens each flow once in the order asked, the later link winning", () => {
    expect(
      importFlows(["trelvin://import?worktrees=/a", "trelvin://import?mcp", "trelvin://import?worktrees=/b", "nope", 7]),
    ).toEqual([{ flow: "mcp" }, { flow: "worktrees", folder: "/b" }]);
    expect(importFlows(null)).toEqual([]);
  });
});
