// "1 row", "2 rows": a count and its noun, the noun agreeing with the count.
// `shown` is the count as written when it is not the bare number ("1.2k").
export const counted = (n: number, one: string, many: string, shown: string = String(n)) =>
  `${shown} ${n === 1 ? one : many}`;
