// Environment variables as a person types them: one NAME=value a line.

const kMaxEnvLines = 200;

export type EnvReading = { env: Record<string, string> } | { error: string };

// Blank lines and lines starting with # are skipped.
// The value is kept as typed (only the line break goes); the backend checks
// the names.
export function readEnvLines(text: string): EnvReading {
  const env: Record<string, string> = {};
  const lines = text.split("\n");
  if (lines.length > kMaxEnvLines) return { error: `Give at most ${kMaxEnvLines} variables.` };
  for (const [i, raw] of lines.entries()) {
    const line = raw.replace(/\r$/, "");
    if (line.trim() === "" || line.trimStart().startsWith("#")) continue;
    const at = line.indexOf("=");
    if (at < 0) return { error: `Line ${i + 1}: write NAME=value.` };
    const name = line.slice(0, at).trim();
    if (Object.hasOwn(env, name)) return { error: `Line ${i + 1}: ${name} is given twice.` };
    env[name] = line.slice(at + 1);
  }
  return { env };
}
