import { describe, expect, it } from "vitest";
import { mask, maskedShort } from "./mask";
import { describe as describeScreen } from "./describe";

describe("masking", () => {
  it("replaces each kind of secret, in order", () => {
    const cases: [string, string][] = [
      ["see https://bob:hunter2@example.com/x) ok", "see [redacted connection]) ok"],
      ["HTTPS://Bob:pw@host/a b", "[redacted connection] b"],
      ["at postgres://db.local:5432/shop today", "at [redacted connection] today"],
      ["postgresql://u:secret@db/shop", "[redacted connection]"],
      ["`MONGODB+SRV://cluster0/x`", "`[redacted connection]`"],
      ["url jdbc:sqlserver://host;db=x done", "url [redacted connection] done"],
      ["rediss://cache:6380 'x'", "[redacted connection] 'x'"],
      ["Server=db;Database=shop;User Id=sa;Password=Pa55;Encrypt=yes", "[redacted connection]Encrypt=yes"],
      ["DATA SOURCE=x;PWD=abc", "[redacted connection]"],
      ["Host=x;Port=5\nPassword=y;", "Host=x;Port=5\nPassword=[redacted];"],
      ["Authorization: Bearer abc.DEF_123~+/=-", "Authorization: Bearer [redacted]"],
      ["bearer abcdefgh12", "bearer abcdefgh12"],
      ["Bearer short", "Bearer short"],
      ["key sk-proj-ABCDEFGHijklmnop1234 end", "key [redacted] end"],
      ["pk-ABCDEFGHIJKLMNO", "pk-ABCDEFGHIJKLMNO"],
      ["rk-0123456789abcdef", "[redacted]"],
      ["ghp_0123456789abcdefABCD and github_pat_11AAAAAAAAAAAAAAAAAAAA_x", "[redacted] and [redacted]"],
      ["GHP_0123456789abcdefABCD", "GHP_0123456789abcdefABCD"],
      ["xoxb-1234567890-abc", "[redacted]"],
      ["xoxb-12345", "xoxb-12345"],
      ["AKIAIOSFODNN7EXAMPLE", "[redacted]"],
      ["akiaIOSFODNN7EXAMPLE", "akiaIOSFODNN7EXAMPLE"],
      ["jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SflKxwRJSMeKKF2QT4fw", "jwt [redacted]"],
      ["eyJhbGciOiJIUzI1NiJ9.short.SflKxwRJSMeKKF2QT4fw", "eyJhbGciOiJIUzI1NiJ9.short.SflKxwRJSMeKKF2QT4fw"],
      [
        "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE-x\nabc\n-----END RSA PRIVATE KEY-----\nb",
        "a\n[redacted key]\nb",
      ],
      ["x -----BEGIN PRIVATE KEY-----\nMIIE\nand the rest", "x [redacted key]"],
      ["token: abc", "token: [redacted]"],
      ['"password" = "two words", next', '"password" = [redacted], next'],
      ["API_KEY=xyz;other", "API_KEY=[redacted];other"],
      ["Credentials:'q w'", "Credentials:[redacted]"],
      // The value goes to the end of its line, however many words it has.
      ["the auth=1 and pwd = 2", "the auth=[redacted]"],
      ["PASSWORD=correct horse battery staple\nnext", "PASSWORD=[redacted]\nnext"],
      ["tokens: many", "tokens: many"],
      ["nothing here", "nothing here"],
    ];
    for (const [text, want] of cases) expect(mask(text), text).toBe(want);
  });

  it("masks a secret word anywhere in a name and the services' prefixed tokens", () => {
    const cases: [string, string][] = [
      ["DB_PASSWORD=hunter2", "DB_PASSWORD=[redacted]"],
      ["PGPASSWORD=hunter2", "PGPASSWORD=[redacted]"],
      ["MYSQL_PWD=hunter2", "MYSQL_PWD=[redacted]"],
      ["OPENAI_API_KEY=abc123", "OPENAI_API_KEY=[redacted]"],
      ["aws_secret_access_key = wJalrXUtnFEMI/K7MDENG", "aws_secret_access_key = [redacted]"],
      ["client_secret=abc", "client_secret=[redacted]"],
      ["secret_key_base=abc def", "secret_key_base=[redacted]"],
      ["author: Jane", "author: Jane"],
      ["key sk_live_" + "a1B2c3D4e5F6g7H8" + " end", "key [redacted] end"],
      ["rk_test_0123456789abcdef", "[redacted]"],
      ["AIza" + "SyA-0123456789abcdefghijklmnopqrstu", "[redacted]"],
      ["glpat-" + "abcdefghij0123456789", "[redacted]"],
      ["hf_" + "abcdefghijklmnopqrstuvwxyz0123456789", "[redacted]"],
      ["npm_" + "abcdefghijklmnopqrstuvwxyz0123456789", "[redacted]"],
      ["hf_short", "hf_short"],
      ["Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic [redacted]"],
      ["Cookie: session=abc; theme=dark\nnext", "Cookie: [redacted]\nnext"],
      ["set-cookie: sid=1", "set-cookie: [redacted]"],
      [
        "a\n-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF\n-----END PGP PRIVATE KEY BLOCK-----\nb",
        "a\n[redacted key]\nb",
      ],
    ];
    for (const [text, want] of cases) expect(mask(text), text).toBe(want);
    // A .env file as an agent would be shown it: no value is left.
    const env = [
      "DB_PASSWORD=s3cret one",
      "PGPASSWORD=s3cret-two",
      "MYSQL_PWD=s3cret3",
      "OPENAI_API_KEY=sk-proj-s3cretFOURabcdefghijkl",
      "aws_secret_access_key = s3cret/five",
      "client_secret=s3cret6",
      "secret_key_base=s3cret seven",
    ].join("\n");
    expect(mask(env)).not.toMatch(/s3cret/);
  });

  it("masks a value before shortening it, so a cut token does not leak", () => {
    const token = "ghp_" + "A".repeat(36);
    // The cut would keep "ghp_" and 11 of its characters: too few for the rule.
    const text = "x".repeat(284) + " " + token;
    const short = maskedShort(text, 300);
    expect(short).not.toContain("ghp_");
    expect(short).toBe("x".repeat(284) + " [redacted]");
    expect(describeScreen({ errors: [text] }, 0)).toBe(`Error: ${"x".repeat(284)} [redacted]`);
    // A key whose end line the cut would drop is still masked.
    expect(maskedShort("-----BEGIN PRIVATE KEY-----\n" + "Q".repeat(500) + "\n-----END PRIVATE KEY-----", 40)).toBe("[redacted key]");
  });

  it("masks a whole description, a database URL and a named token among its lines", () => {
    const text = describeScreen({ toast: "could not reach mysql://root:pw@10.0.0.1/shop", banners: ["token: abc"] }, 0);
    expect(text).toBe("Toast: could not reach [redacted connection]\nBanner: token: [redacted]");
  });
});
