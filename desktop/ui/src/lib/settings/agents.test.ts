import { describe, expect, it } from "vitest";
import { choicesOf, configOf, confinementNote, currentOf, defaultAgentKey, formOf, optionsOf, readAgentChoice, signInNote } from "./agents";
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
  const none = { chosen: null, last: null };
  const mine = agent("mine", { built_in: false, installed: true });
  const gone = agent("gone", { built_in: false, missing: true });
  it.each([
    ["the first built-in on this computer", [agent("claude"), agent("copilot", { installed: true }), agent("codex", { installed: true })], none, "copilot"],
    ["a built-in on this computer before the person's own", [mine, agent("gemini", { installed: true })], none, "gemini"],
    ["else the person's own on this computer", [agent("claude"), mine], none, "mine"],
    ["else the first built-in, which downloads", [agent("claude"), gone], none, "claude"],
    ["a built-in whose own command is missing is skipped", [agent("claude", { missing: true }), agent("codex")], none, "codex"],
    ["the one used last", [agent("claude", { installed: true }), mine], { chosen: null, last: "mine" }, "mine"],
    ["the person's default over the one used last", [agent("claude", { installed: true }), mine, agent("codex")], { chosen: "codex", last: "mine" }, "codex"],
    ["a default or last one gone from the list is passed over", [agent("claude", { installed: true })], { chosen: "old", last: "older" }, "claude"],
    ["a missing program is never picked, even as the default", [agent("claude", { installed: true }), gone], { chosen: "gone", last: "gone" }, "claude"],
    ["nothing listed", [], none, "claude"],
  ])("%s", (_name, agents, choice, key) => {
    expect(defaultAgentKey(agents, choice)).toBe(key);
  });

  it.each([
    ['{"chosen":"mine","last":"codex"}', { chosen: "mine", last: "codex" }],
    ['{"chosen":5,"last":""}', { chosen: null, last: null }],
    ["null", { chosen: null, last: null }],
    ["{", { chosen: null, last: null }],
    [null, { chosen: null, last: null }],
  ])("reads the kept choice %s", (raw, choice) => {
    expect(readAgentChoice(raw)).toEqual(choice);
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

describe("the agent's card", () => {
  it("says so of an agent set to run unconfined, and of no other", () => {
    expect(confinementNote(agent("codex", { unconfined: true }))).toMatch(/^Runs unconfined/);
    expect(confinementNote(agent("claude", { unconfined: false }))).toBeNull();
    expect(confinementNote(agent("claude"))).toBeNull();
  });
});
