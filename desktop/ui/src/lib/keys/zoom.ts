// The window's zoom steps, within what the backend applies (0.5 to 2).
export const kZoomSteps = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];

// The next step up (or down) from `factor`; the ends stay where they are.
export function zoomStep(factor: number, up: boolean): number {
  if (up) return kZoomSteps.find((s) => s > factor + 1e-9) ?? kZoomSteps[kZoomSteps.length - 1];
  return [...kZoomSteps].reverse().find((s) => s < factor - 1e-9) ?? kZoomSteps[0];
}

export const zoomText = (factor: number) => `${Math.round(factor * 100)}%`;

// The zoom the window keeps across a restart: one of the steps, else none.
export const kZoomKey = "trelvin.zoom";
export function storedZoom(raw: string | null): number | null {
  if (raw === null) return null;
  const factor = Number(raw);
  return kZoomSteps.find((s) => Math.abs(s - factor) < 1e-9) ?? null;
}
