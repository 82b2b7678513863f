import { shorten as shortenMasked } from "./text";

// Secrets left out of what the window tells agents: connection strings,
// tokens, keys and named secrets become markers. Every rule is one regular
// expression without nested quantifiers, so its time stays linear in the
// text, which is bounded where it is used.

const kStop = "[^\\s\"'`)]";
const kDbSchemes =
  "(?:postgres|postgresql|mysql|mariadb|mongodb\\+srv|mongodb|redis|rediss|mssql|sqlserver|clickhouse|snowflake|jdbc:[A-Za-z0-9_+.-]+)";

type Rule = { pattern: RegExp; replace: string | ((...groups: string[]) => string) };

// In this order: earlier rules take what later ones would only cut into.
const kRules: Rule[] = [
  // A URL with a user and a password in its authority.
  {
    pattern: new RegExp(`\\b[a-z][a-z0-9+.-]*://[^\\s"'\`)/:@]+:[^\\s"'\`)@]*@${kStop}*`, "giu"),
    replace: "[redacted connection]",
  },
  // A database URL, whatever it carries.
  { pattern: new RegExp(`\\b${kDbSchemes}://${kStop}*`, "giu"), replace: "[redacted connection]" },
  // An ADO-style connection string up to its password.
  {
    pattern: /\b(?:server|host|data source)=[^;\n]*;[^\n]*?\b(?:password|pwd)=[^;\n]*;?/giu,
    replace: "[redacted connection]",
  },
  { pattern: /\bBearer\s+[A-Za-z0-9._~+/=-]{8,}/gu, replace: "Bearer [redacted]" },
  // Basic credentials are a user and password, only encoded.
  { pattern: /(\bAuthorization: *Basic +)[A-Za-z0-9+/=._~-]+/giu, replace: (_m: string, kept: string) => `${kept}[redacted]` },
  // A cookie header carries sessions: its whole value.
  { pattern: /(\b(?:Set-)?Cookie: *)[^\n]+/giu, replace: (_m: string, kept: string) => `${kept}[redacted]` },
  // Providers' and payment services' prefixed keys: sk-…, pk-…, rk-…,
  // sk_live_…, and the hosted services' own prefixes.
  { pattern: /\b(?:sk|pk|rk)-[A-Za-z0-9_-]{16,}/gu, replace: "[redacted]" },
  { pattern: /\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{10,}/gu, replace: "[redacted]" },
  { pattern: /\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9_]{16,}|\bgithub_pat_[A-Za-z0-9_]{16,}/gu, replace: "[redacted]" },
  { pattern: /\bglpat-[A-Za-z0-9_-]{20,}/gu, replace: "[redacted]" },
  { pattern: /\bAIza[0-9A-Za-z_-]{30,}/gu, replace: "[redacted]" },
  { pattern: /\bhf_[A-Za-z0-9]{30,}/gu, replace: "[redacted]" },
  { pattern: /\bnpm_[A-Za-z0-9]{30,}/gu, replace: "[redacted]" },
  { pattern: /\bxox[abposr]-[A-Za-z0-9-]{10,}/gu, replace: "[redacted]" },
  { pattern: /\bAKIA[A-Z0-9]{16}\b/gu, replace: "[redacted]" },
  // A JSON Web Token: "eyJ" is the start of an encoded "{\"".
  { pattern: /\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/gu, replace: "[redacted]" },
  // A named secret keeps its name and separator. The secret word may stand
  // anywhere in the name (DB_PASSWORD, PGPASSWORD, OPENAI_API_KEY,
  // client_secret, secret_key_base), and an unquoted value is taken to the
  // end of its line or a semicolon, so a value of several words goes whole.
  {
    pattern:
      /(\b[A-Za-z0-9_]*(?:password|passwd|pwd|secret|token|apikey|api_key|api-key|accesskey|access_key|access-key|auth|credentials|credential)(?:[_.-][A-Za-z0-9_.-]*)?["']? *[:=] *)(?:"[^"\n]*"|'[^'\n]*'|[^\s"';][^\n;]*)/giu,
    replace: (_match: string, kept: string) => `${kept}[redacted]`,
  },
];

// PEM keys, and PGP's private key blocks.
const kKeyBegin = /-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----/gu;
const kKeyEnd = /-----END [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----/gu;

// Each private key from its begin line to its end line, or to the end.
function maskKeys(text: string): string {
  let out = "";
  let from = 0;
  kKeyBegin.lastIndex = 0;
  for (let begin = kKeyBegin.exec(text); begin; begin = kKeyBegin.exec(text)) {
    kKeyEnd.lastIndex = begin.index + begin[0].length;
    const end = kKeyEnd.exec(text);
    out += text.slice(from, begin.index) + "[redacted key]";
    from = end ? end.index + end[0].length : text.length;
    kKeyBegin.lastIndex = from;
  }
  return out + text.slice(from);
}

export function mask(text: string): string {
  let out = text;
  for (const [i, rule] of kRules.entries()) {
    // Keys come after the tokens and before the named secrets.
    if (i === kRules.length - 1) out = maskKeys(out);
    out = out.replace(rule.pattern, rule.replace as string);
  }
  return out;
}

// Room past the kept characters, so a secret that starts among them is
// matched whole before the cut.
const kMaskMargin = 8192;

// A value masked, then shortened to `n`: a token the cut would leave too
// short for its rule is gone before the cut. Only as much of the text as
// the cut can keep is looked at, runs of white space counted as one.
export function maskedShort(text: string, n: number): string {
  const runs = text.replace(/\s+/g, (run) => (run.includes("\n") ? "\n" : " "));
  return shortenMasked(mask(runs.slice(0, n + kMaskMargin)), n);
}
