import { describe, expect, it } from "vitest";
import { counted } from "./plural";

describe("a count and its noun", () => {
  it.each([
    [0, undefined, "0 rows"],
    [1, undefined, "1 row"],
    [2, undefined, "2 rows"],
    [1000, "1k", "1k rows"],
  ])("%d shown as %s reads %s", (n, shown, text) => {
    expect(counted(n, "row", "rows", shown)).toBe(text);
  });
});
