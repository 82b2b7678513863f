// Daily spend caps as the window reads, shows and edits them: one cap for
// every tab, one for tabs of scheduled runs, and caps by space name.

import { counted } from "./plural";

export type Cap = { tokens: number; usd: number };
export type Caps = { tab: Cap; scheduled: Cap; spaces: Record<string, Cap> };
export type TabSpend = { tokens: number; usd: number; cap: Cap; paused: boolean; lifted: boolean };

// The backend's own refusal, so the form says the same before asking.
export const kBadAmount = "A cap is a positive amount, or 0 for none.";

const amount = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

export function readCap(value: unknown): Cap {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return { tokens: Math.floor(amount(v.tokens)), usd: amount(v.usd) };
}

export function readCaps(value: unknown): Caps {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const spaces: Record<string, Cap> = {};
  if (typeof v.spaces === "object" && v.spaces !== null && !Array.isArray(v.spaces))
    for (const [name, cap] of Object.entries(v.spaces)) spaces[name] = readCap(cap);
  return { tab: readCap(v.tab), scheduled: readCap(v.scheduled), spaces };
}

export function readTabSpend(value: unknown): TabSpend | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  return {
    tokens: Math.floor(amount(v.tokens)),
    usd: amount(v.usd),
    cap: readCap(v.cap),
    paused: v.paused === true,
    lifted: v.lifted === true,
  };
}

const dollars = (usd: number) => `$${usd.toFixed(2)}`;

export function tokensText(tokens: number): string {
  if (tokens >= 1_000_000) return `${+(tokens / 1_000_000).toFixed(1)}M`;
  if (tokens >= 1_000) return `${+(tokens / 1_000).toFixed(1)}k`;
  return String(tokens);
}

export function capText(cap: Cap): string {
  const parts: string[] = [];
  if (cap.usd > 0) parts.push(dollars(cap.usd));
  if (cap.tokens > 0) parts.push(counted(cap.tokens, "token", "tokens", tokensText(cap.tokens)));
  return parts.length ? `${parts.join(" or ")} a day` : "No cap";
}

// "$1.20 of $5.00 today", or today's figures alone when nothing caps them.
export function spendText(spend: TabSpend): string {
  const { cap } = spend;
  if (cap.usd > 0) return `${dollars(spend.usd)} of ${dollars(cap.usd)} today`;
  if (cap.tokens > 0) return `${tokensText(spend.tokens)} of ${counted(cap.tokens, "token", "tokens", tokensText(cap.tokens))} today`;
  return `${dollars(spend.usd)} today`;
}

// One cap as the person typed it: blank is 0 (no cap), dollars any amount not
// below 0, tokens a whole number.
export function parseCap(usdText: string, tokensText: string): Cap | string {
  const usd = usdText.trim() === "" ? 0 : Number(usdText.trim().replace(/^\$/, ""));
  const tokens = tokensText.trim() === "" ? 0 : Number(tokensText.trim().replace(/[,_\s]/g, ""));
  if (!Number.isFinite(usd) || usd < 0) return kBadAmount;
  if (!Number.isSafeInteger(tokens) || tokens < 0) return "Tokens are a whole number, or 0 for none.";
  return { tokens, usd };
}

// The `caps` argument of set_spend_caps; space rows with a blank name are
// left out (the backend would keep an unnamed space nobody can belong to).
export function capsArgument(tab: Cap, scheduled: Cap, spaces: { name: string; cap: Cap }[]): Caps {
  const out: Caps = { tab, scheduled, spaces: {} };
  for (const { name, cap } of spaces) if (name.trim() !== "") out.spaces[name] = cap;
  return out;
}
