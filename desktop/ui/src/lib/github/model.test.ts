import { describe, expect, it } from "vitest";
import type { PullStatus } from "../api/github";
import type { Row } from "../diff/diff";
import { cloneFolder, filterRepos, lineTarget, pullStep, readDeviceCode } from "./model";

const status = (over: Partial<PullStatus>): PullStatus => ({
  repo: { owner: "acme", repo: "shop" },
  branch: "feature",
  base: "main",
  ahead: ["add f"],
  files: [{ status: "A", path: "f.txt" }],
  pr: null,
  connected: true,
  login: "ada",
  ...over,
});

describe("the pull request's step", () => {
  const pr = { number: 8, url: "https://github.com/acme/shop/pull/8", title: "Add f", draft: false };
  it.each([
    [{ repo: null }, "not-github"],
    [{ repo: null, pr }, "not-github"],
    [{ connected: false }, "sign-in"],
    [{ connected: false, pr }, "opened"],
    [{ ahead: [], files: [] }, "nothing-ahead"],
    [{ ahead: [] }, "open"],
    [{}, "open"],
    [{ pr }, "opened"],
  ])("%j is at %s", (over, step) => {
    expect(pullStep(status(over as Partial<PullStatus>))).toBe(step);
  });
});

describe("the device code of a browser sign-in", () => {
  it.each([
    [{ user_code: "AB-12", verification_uri: "https://github.com/login/device" }, true],
    [{ user_code: "AB-12", verification_uri: "javascript:alert(1)" }, false],
    [{ user_code: 12, verification_uri: "https://github.com/login/device" }, false],
    [null, false],
  ])("%j is shown: %s", (payload, shown) => {
    expect(readDeviceCode(payload) !== null).toBe(shown);
  });
});

describe("a comment's line on GitHub", () => {
  const row = (kind: Row["kind"], old: number | null, now: number | null): Row => ({ kind, text: "", old, new: now });
  it.each([
    [row("del", 4, null), "old", { line: 4, side: "LEFT" }],
    [row("add", null, 5), "new", { line: 5, side: "RIGHT" }],
    [row("ctx", 3, 7), "new", { line: 7, side: "RIGHT" }],
    [row("ctx", 3, 7), "old", { line: 3, side: "LEFT" }],
    [row("hunk", null, null), "new", null],
  ])("%j on its %s side", (r, side, target) => {
    expect(lineTarget(r, side as "old" | "new")).toEqual(target);
  });
});

describe("repositories", () => {
  it("a clone lands in the repository's name inside the folder", () => {
    expect(cloneFolder("/home/ada/src/", "acme/shop")).toBe("/home/ada/src/shop");
    expect(cloneFolder("/src", "solo")).toBe("/src/solo");
  });

  it("the filter looks at names and descriptions", () => {
    const repos = [
      { full_name: "acme/shop", description: null },
      { full_name: "ada/notes", description: "Shopping lists" },
      { full_name: "ada/site", description: "" },
    ];
    expect(filterRepos(repos, " SHOP ").map((r) => r.full_name)).toEqual(["acme/shop", "ada/notes"]);
    expect(filterRepos(repos, "")).toHaveLength(3);
  });
});
