// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { findCount, findRanges } from "./chatFind";

describe("finding in the conversation", () => {
  const body = () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<div class="msg"><p>Run the <code>Tests</code> now</p><button>Copy tests</button></div>' +
      "<details><summary>Thinking</summary><p>tests are slow</p></details>";
    return root;
  };

  it("finds every place in any case, across elements, leaving out the window's buttons and fold titles", () => {
    const found = findRanges(body(), "TESTS");
    expect(found.map((r) => r.toString())).toEqual(["Tests", "tests"]);
    expect(findRanges(body(), "the tests").map((r) => r.toString())).toEqual(["the Tests"]);
    expect(findRanges(body(), "thinking")).toEqual([]);
    expect(findRanges(body(), "")).toEqual([]);
  });

  it.each([
    [0, 0, "No match"],
    [0, 3, "1 of 3"],
    [2, 3, "3 of 3"],
    [0, 1000, "1 of 1000+"],
  ])("counts match %i of %i as %j", (index, total, words) => {
    expect(findCount(index, total)).toBe(words);
  });
});
