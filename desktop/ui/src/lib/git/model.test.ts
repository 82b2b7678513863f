import { describe, expect, it } from "vitest";
import { Chosen, addPage, commitBlocker, kLogPage, noHistory, refNames, spaceParts } from "./model";

const f = (path: string) => ({ path, status: "modified" });

describe("the files chosen to commit", () => {
  it("stay chosen while changed, in the list's order; new files are not chosen", () => {
    const c = new Chosen();
    c.toggle("b", true);
    c.toggle("a", true);
    expect(c.keep([f("a"), f("b"), f("c")])).toEqual(["a", "b"]);
    expect(c.keep([f("b"), f("d")])).toEqual(["b"]);
    expect(c.has("a")).toBe(false);
    c.all([f("b"), f("d")], true);
    expect(c.keep([f("b"), f("d")])).toEqual(["b", "d"]);
  });

  it.each([
    ["", 2, "Write a commit message first."],
    ["  ", 2, "Write a commit message first."],
    ["Fix", 0, "Select at least one file."],
    ["Fix", 1, null],
  ])("message %j with %i chosen", (message, n, blocker) => {
    expect(commitBlocker(message, n)).toBe(blocker);
  });
});

describe("the history's pages", () => {
  const commit = (sha: string) => ({ sha, parents: [], author: "a", time: 0, refs: "", subject: sha });
  it("adds pages without repeats and ends at a short page", () => {
    let h = addPage(noHistory(), Array.from({ length: kLogPage }, (_, i) => commit(`c${i}`)));
    expect([h.commits.length, h.done]).toEqual([kLogPage, false]);
    h = addPage(h, [commit("c49"), commit("x")]);
    expect([h.commits.length, h.done]).toEqual([kLogPage + 1, true]);
  });

  it.each([
    ["HEAD -> refs/heads/main, refs/remotes/origin/main, tag: refs/tags/v1", ["main", "origin/main", "v1"]],
    ["", []],
    ["HEAD", []],
  ])("decoration %j", (refs, names) => {
    expect(refNames(refs)).toEqual(names);
  });
});

describe("the space's line in the git view's header", () => {
  const space = (over: object) => ({ path: "/w", branch: "main", ahead: 0, dirty: 0, linked: false, ...over });
  it.each([
    ["a clean main folder", space({}), 0, ["main", "No changes"]],
    ["a worktree ahead with changed files", space({ branch: "feat", ahead: 2, dirty: 1, linked: true }), 3, ["feat", "2 not pushed", "3 files changed", "Worktree"]],
    ["one file", space({ dirty: 1 }), 1, ["main", "1 file changed"]],
    ["the folder's files not known: the space's count", space({ dirty: 4 }), null, ["main", "4 files changed"]],
    ["a detached head", space({ branch: "HEAD" }), 0, ["Detached HEAD", "No changes"]],
    ["outside a repository", space({ branch: null }), 0, ["Not in a git repository"]],
    ["no answer", null, null, ["Not in a git repository"]],
  ])("%s", (_name, status, files, parts) => expect(spaceParts(status, files)).toEqual(parts));
});
