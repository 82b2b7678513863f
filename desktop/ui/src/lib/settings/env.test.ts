import { describe, expect, it } from "vitest";
import { readEnvLines } from "./env";

describe("environment lines", () => {
  it("keeps values as typed, with = inside them, and skips blanks and comments", () => {
    expect(readEnvLines("API_KEY=a=b \n\n# note\r\n PEER_TOOLS=3\r\n")).toEqual({
      env: { API_KEY: "a=b ", PEER_TOOLS: "3" },
    });
  });

  it.each([
    ["NAME value", "Line 1: write NAME=value."],
    ["A=1\nA=2", "Line 2: A is given twice."],
    ["X=1\n".repeat(201), "Give at most 200 variables."],
  ])("refuses %j", (text, error) => {
    expect(readEnvLines(text)).toEqual({ error });
  });

  it("passes a name the backend refuses on to it", () => {
    expect(readEnvLines("MY-VAR=1")).toEqual({ env: { "MY-VAR": "1" } });
  });
});
