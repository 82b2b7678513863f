// The views a render may ask for: where the camera looks from, where the
// model is cut and whether the picture is a flat plan.
import type { Level } from "./federation";

export type ViewSpec = {
  // From the target towards the camera, in the viewer's frame (Y up, north −z).
  direction: [number, number, number];
  // Everything above this height is clipped away; null for none.
  cut: number | null;
  flat: boolean;
};

const kPlain: Record<string, ViewSpec> = {
  front: { direction: [0, 0.18, 1], cut: null, flat: false },
  back: { direction: [0, 0.18, -1], cut: null, flat: false },
  left: { direction: [-1, 0.18, 0], cut: null, flat: false },
  right: { direction: [1, 0.18, 0], cut: null, flat: false },
  iso: { direction: [0.8, 0.65, 1], cut: null, flat: false },
  top: { direction: [0, 1, 0.0001], cut: null, flat: true },
};

// Cut this far above a storey's elevation.
export const STOREY_CUT = 1.5;

export function cutHeight(text: string, levels: Level[]): number {
  const wanted = text.trim();
  const level = levels.find((l) => l.name.toLowerCase() === wanted.toLowerCase());
  if (level) return level.elevation + STOREY_CUT;
  if (/^-?\d+(\.\d+)?$/.test(wanted)) return Number(wanted);
  const tail =
    levels.length > 0
      ? `: the levels are ${levels.map((l) => l.name).join(", ")}`
      : "; give a height in metres, or render the .bim.json that names the levels";
  throw new Error(`no storey "${wanted}"${tail}`);
}

export function resolveView(view: string, levels: Level[]): ViewSpec {
  const plain = Object.hasOwn(kPlain, view) ? kPlain[view] : undefined;
  if (plain) return plain;
  if (view.startsWith("cutaway:"))
    return { direction: [0.75, 1.3, 1], cut: cutHeight(view.slice("cutaway:".length), levels), flat: false };
  if (view.startsWith("plan:"))
    return { direction: [0, 1, 0.0001], cut: cutHeight(view.slice("plan:".length), levels), flat: true };
  throw new Error(`unknown view "${view}"`);
}
