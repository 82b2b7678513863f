import { describe, expect, it } from "vitest";
import * as C from "./spendCaps";

describe("spend caps", () => {
  it("reads the caps answer, missing parts as no cap", () => {
    expect(
      C.readCaps({
        tab: { tokens: 0, usd: 0.0 },
        scheduled: { tokens: 0, usd: 5.0 },
        spaces: { "/w/api": { tokens: 200000, usd: null }, "/w/web": {} },
      }),
    ).toEqual({
      tab: { tokens: 0, usd: 0 },
      scheduled: { tokens: 0, usd: 5 },
      spaces: { "/w/api": { tokens: 200000, usd: 0 }, "/w/web": { tokens: 0, usd: 0 } },
    });
    expect(C.readCaps(null).spaces).toEqual({});
  });

  it.each([
    [{ tokens: 0, usd: 0 }, "No cap"],
    [{ tokens: 0, usd: 5 }, "$5.00 a day"],
    [{ tokens: 1_500_000, usd: 0 }, "1.5M tokens a day"],
    [{ tokens: 200_000, usd: 2.5 }, "$2.50 or 200k tokens a day"],
    [{ tokens: 1, usd: 0 }, "1 token a day"],
  ])("shows %j as %s", (cap, text) => {
    expect(C.capText(cap)).toBe(text);
  });

  it.each([
    [{ tokens: 10, usd: 1.2, cap: { tokens: 0, usd: 5 } }, "$1.20 of $5.00 today"],
    [{ tokens: 1200, usd: 0.3, cap: { tokens: 5000, usd: 0 } }, "1.2k of 5k tokens today"],
    [{ tokens: 1200, usd: 0.3, cap: { tokens: 0, usd: 0 } }, "$0.30 today"],
  ])("tells a tab's spend against its cap (%#)", (spend, text) => {
    expect(C.spendText({ ...spend, paused: false, lifted: false })).toBe(text);
  });

  it.each([
    ["", "", { tokens: 0, usd: 0 }],
    ["$5", "", { tokens: 0, usd: 5 }],
    ["2.50", "200,000", { tokens: 200000, usd: 2.5 }],
    ["-1", "", C.kBadAmount],
    ["abc", "", C.kBadAmount],
    ["Infinity", "", C.kBadAmount],
    ["1", "2.5", "Tokens are a whole number, or 0 for none."],
    ["1", "-3", "Tokens are a whole number, or 0 for none."],
  ])("takes dollars %j and tokens %j", (usd, tokens, expected) => {
    expect(C.parseCap(usd, tokens)).toEqual(expected);
  });

  it("builds the argument with named spaces only", () => {
    const cap = { tokens: 0, usd: 1 };
    expect(
      C.capsArgument(cap, cap, [
        { name: "/w/api", cap },
        { name: "  ", cap },
      ]),
    ).toEqual({ tab: cap, scheduled: cap, spaces: { "/w/api": cap } });
  });

  it("reads a tab's spend record and its pause", () => {
    expect(C.readTabSpend({ tokens: 9, usd: 5.004, cap: { tokens: 0, usd: 5 }, paused: true, lifted: false })).toEqual({
      tokens: 9,
      usd: 5.004,
      cap: { tokens: 0, usd: 5 },
      paused: true,
      lifted: false,
    });
    expect(C.readTabSpend(undefined)).toBeNull();
  });
});
