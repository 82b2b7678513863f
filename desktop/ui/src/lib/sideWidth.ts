// The side panel's width, which the person drags by its divider: a share of
// the workspace's width for each kind of panel, kept by the window.
export const kSideWidthKey = "trelvin.sideWidths";
export const kSideMinPx = 320;
export const kPaneMinPx = 360;
const kKinds = ["files", "terminal", "jobs", "sql"] as const;
export type SideKind = (typeof kKinds)[number];

// The share a drag to `x` gives, with the panel and the conversation each
// kept at their least width beside the rail.
export function shareAt(x: number, left: number, width: number, rail: number): number {
  if (!(width > 0)) return 0.5;
  const most = Math.max(kSideMinPx, width - rail - kPaneMinPx);
  const px = Math.min(most, Math.max(kSideMinPx, left + width - x));
  return px / width;
}

// A step of the keyboard from `share`, kept within the same bounds.
export function steppedShare(share: number, wider: boolean, width: number, rail: number): number {
  const left = 0;
  const x = width - share * width + (wider ? -1 : 1) * 0.02 * width;
  return shareAt(x, left, width, rail);
}

export function readSideShares(raw: string | null): Partial<Record<SideKind, number>> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw ?? "{}");
  } catch {
    return {};
  }
  const out: Partial<Record<SideKind, number>> = {};
  if (typeof parsed !== "object" || parsed === null) return out;
  for (const kind of kKinds) {
    const v = (parsed as Record<string, unknown>)[kind];
    if (typeof v === "number" && v > 0.05 && v < 0.95) out[kind] = v;
  }
  return out;
}

// The panel's own width, when the person set one; the stylesheet's else.
// The conversation keeps its least width however the window is sized.
export function sideStyle(share: number | undefined): string {
  if (share === undefined) return "";
  return `flex-basis: ${(share * 100).toFixed(2)}%; max-width: max(${kSideMinPx}px, calc(100% - 240px - ${kPaneMinPx}px));`;
}
