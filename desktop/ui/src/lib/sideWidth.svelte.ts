import { kSideWidthKey, readSideShares, type SideKind } from "./sideWidth";

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

export const sideShares = $state(readSideShares(storage()?.getItem(kSideWidthKey) ?? null));

export function setSideShare(kind: SideKind, share: number): void {
  sideShares[kind] = share;
}

export function keepSideShares(): void {
  try {
    storage()?.setItem(kSideWidthKey, JSON.stringify(sideShares));
  } catch {
    // Kept for this run only.
  }
}
