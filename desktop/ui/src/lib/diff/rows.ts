// Where each row of a long list stands when rows differ in height: every
// row starts at an estimate and takes its measured height once it has been
// drawn, so only the rows near the view are ever drawn and the scroll bar
// stays true. Offsets are summed again lazily from the first row whose
// height changed.

export class RowHeights {
  private heights: Float64Array;
  private offsets: Float64Array;
  private clean = 0;

  constructor(
    readonly count: number,
    readonly estimate: (i: number) => number,
  ) {
    this.heights = new Float64Array(count);
    this.offsets = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) this.heights[i] = estimate(i);
  }

  // A drawn row's height; true when it differs from what was assumed.
  set(i: number, height: number): boolean {
    if (i < 0 || i >= this.count || !(height >= 0) || Math.abs(this.heights[i] - height) < 0.5) return false;
    this.heights[i] = height;
    this.clean = Math.min(this.clean, i);
    return true;
  }

  private sum(upTo: number): void {
    for (let i = this.clean; i < upTo; i++) this.offsets[i + 1] = this.offsets[i] + this.heights[i];
    this.clean = Math.max(this.clean, upTo);
  }

  // The top of row i (i = count gives the whole height).
  offset(i: number): number {
    const at = Math.max(0, Math.min(i, this.count));
    if (at > this.clean) this.sum(at);
    return this.offsets[at];
  }

  total(): number {
    return this.offset(this.count);
  }

  // The row that holds the position y: the last row whose top is at or
  // above it.
  indexAt(y: number): number {
    if (this.count === 0) return 0;
    this.sum(this.count);
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}

// Rows [start, end) cover the band from `top` to `bottom` (positions in the
// list) and `overscan` pixels either side.
export function rowsIn(heights: RowHeights, top: number, bottom: number, overscan: number): { start: number; end: number } {
  if (heights.count === 0) return { start: 0, end: 0 };
  const start = heights.indexAt(Math.max(0, top - overscan));
  const end = Math.min(heights.count, heights.indexAt(Math.max(0, bottom + overscan)) + 1);
  return { start, end: Math.max(end, start + 1) };
}
