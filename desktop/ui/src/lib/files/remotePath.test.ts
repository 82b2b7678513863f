import { describe, expect, it } from "vitest";
import { childFolder, parentFolder } from "./remotePath";

describe("remote folder paths", () => {
  it.each([
    ["/home/me/src", "/home/me"],
    ["/home/me/", "/home"],
    ["/home", "/"],
    ["/", "/"],
  ])("above %s is %s", (path, want) => {
    expect(parentFolder(path)).toBe(want);
  });

  it.each([
    ["/home/me", "src", "/home/me/src"],
    ["/", "srv", "/srv"],
    ["/home/me/", "my dir", "/home/me/my dir"],
  ])("%s then %s", (path, name, want) => {
    expect(childFolder(path, name)).toBe(want);
  });
});
