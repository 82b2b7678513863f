// Texts as the description writes them: white space squeezed, long values
// cut with an ellipsis.

// Every run of white space becomes one space; the ends are trimmed.
export function squeeze(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

// Squeezed, then cut to `n` characters (code points): the first n-1 and "…".
export function shorten(text: string, n: number): string {
  const squeezed = squeeze(text);
  if (squeezed.length <= n) return squeezed;
  const chars = Array.from(squeezed);
  if (chars.length <= n) return squeezed;
  return chars.slice(0, n - 1).join("") + "…";
}
