import { describe, expect, it } from "vitest";
import { choicesOf, configOf, currentOf, defaultAgentKey, formOf, optionsOf, signInNote } from "./agents";
import type { AcpAgent } from "../api/agents";

const agent = (key: string, over: Partial<AcpAgent> = {}): AcpAgent => ({
  key,
  name: key,
  detail: "",
  built_in: true,
  installed: false,
  config: null,
  ...over,
});

describe("the default agent", () => {
  it.each([
    [[agent("claude"), agent("copilot", { installed: true }), agent("codex", { installed: true })], "copilot"],
    [[agent("mine", { built_in: false, installed: true }), agent("gemini", { installed: true })], "gemini"],
    [[agent("claude"), agent("mine", { built_in: false, installed: true })], "claude"],
  ])("is the first built-in one that can start (%#)", (agents, key) => {
    expect(defaultAgentKey(agents)).toBe(key);
  });
});

describe("the agent editor", () => {
  it("reads back what it showed, without touching values", () => {
    const config = { command: "my-agent", args: ["--acp", " spaced "], name: "Mine", env: { TOKEN: " s3cret=x" } };
    const form = formOf(agent("mine", { config }));
    expect(form.env).toEqual([{ name: "TOKEN", value: " s3cret=x", shown: false }]);
    expect(configOf(form)).toEqual({ config });
  });

  it("keeps a stored value it was never shown, unless one is typed over it", () => {
    const config = { command: "a", args: [], name: null, env: { KEY: "(hidden)", OTHER: "(hidden)" } };
    const form = formOf(agent("mine", { config }));
    expect(form.env.map((r) => [r.value, r.kept])).toEqual([
      ["", true],
      ["", true],
    ]);
    form.env[1].value = "new";
    expect(configOf(form)).toEqual({ config: { ...config, env: { KEY: "(hidden)", OTHER: "new" } } });
  });

  it("drops blank argument lines and empty rows, and a blank name is none", () => {
    const form = {
      name: "  ",
      command: " run ",
      args: "a\r\n\n  \nb",
      env: [
        { name: "", value: "", shown: false },
        { name: " K ", value: "v", shown: true },
      ],
    };
    expect(configOf(form)).toEqual({ config: { command: "run", args: ["a", "b"], name: null, env: { K: "v" } } });
  });

  it("refuses a variable given twice", () => {
    const env = [
      { name: "K", value: "1", shown: false },
      { name: "K ", value: "2", shown: false },
    ];
    expect(configOf({ name: "", command: "x", args: "", env })).toEqual({ error: "K is given twice." });
  });
});

describe("the agent's options", () => {
  it("flattens grouped choices and keeps only options with an id", () => {
    const options = optionsOf([
      {
        id: "model",
        currentValue: "b",
        options: [{ value: "a" }, { group: "more", options: [{ value: "b" }, { value: "c" }] }],
      },
      { name: "no id" },
      "junk",
    ]);
    expect(options.map((o) => o.id)).toEqual(["model"]);
    expect(choicesOf(options[0]).map((c) => c.value)).toEqual(["a", "b", "c"]);
    expect(currentOf(options[0])).toBe("b");
    expect(optionsOf(null)).toEqual([]);
    expect(currentOf({ id: "x", currentValue: 3 })).toBe("");
  });
});

describe("sign-in", () => {
  it.each([
    [{ kind: "authenticate", method: "oauth", label: "Log in with ChatGPT" }, "Signed in: Log in with ChatGPT."],
    [{ kind: "terminal", line: "claude", then: "/login", label: "Sign in" }, "Run this in a terminal, then type /login in it:"],
    [{ kind: "terminal", line: "gemini", then: null, label: "Sign in" }, "Run this in a terminal:"],
    [{ kind: "unknown" }, "This agent names no way to sign in; see its own documentation."],
  ] as const)("tells the person what happens (%#)", (answer, note) => {
    expect(signInNote(answer)).toBe(note);
  });
});
