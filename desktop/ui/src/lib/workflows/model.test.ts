import { describe, expect, it } from "vitest";
import type { Workflow, WorkflowStep } from "../api/workflowDefs";
import { idFromName, listGroups, marksOf, refusalAt, withCheckStep, workflowToml } from "./model";

const text = `name = "Ship"
description = "Build and check"

[[step]]
id = "build"
title = "Build it"

[[step]]
id = "test"
kind = "check"
title = "Test"
retries = 9
timeout = "2h"

[step.extra]
loops = 3
`;

describe("a refusal is placed at its line", () => {
  it.each([
    // The TOML reader's own refusal carries its line and the hint apart.
    [
      "line 12 `retries = 9`: step 2 retries: 9 is not a whole number from 1 to 5; retries takes a whole number from 1 to 5",
      12,
      "step 2 retries: 9 is not a whole number from 1 to 5",
      "retries takes a whole number from 1 to 5",
    ],
    ["line 3 `[[step`: expected ']]'", 3, "expected ']]'", null],
    // A line past the end is no line of this text.
    ["line 99 `x`: unexpected", null, "unexpected", null],
    // A step's key is found inside that step's table, not an earlier one.
    ["step 2 title: required", 11, "step 2 title: required", null],
    ["step 1 id: \"build\" is used twice", 5, "step 1 id: \"build\" is used twice", null],
    ["step 2 retries: 9 is not a whole number from 1 to 5", 12, "step 2 retries: 9 is not a whole number from 1 to 5", null],
    // The bad timeout names its key after the step.
    ['step 2: timeout: "2h" is not a string: a number and s or m', 13, 'step 2: timeout: "2h" is not a string: a number and s or m', null],
    // A key the step lacks marks its header; a key in a sub-table is not the step's.
    ["step 1 check: a check step needs a command", 4, "step 1 check: a check step needs a command", null],
    ["step 2 loops: 7 is not a whole number from 1 to 5", 8, "step 2 loops: 7 is not a whole number from 1 to 5", null],
    ["step 5 title: required", null, "step 5 title: required", null],
    ["description: at most 200 characters", 2, "description: at most 200 characters", null],
    ["name: required", 1, "name: required", null],
    ["step: a workflow needs at least one step", null, "step: a workflow needs at least one step", null],
    ['id: "A" must be lowercase letters, digits and dashes, 1 to 64 characters', null, 'id: "A" must be lowercase letters, digits and dashes, 1 to 64 characters', null],
  ])("%s", (refusal, line, message, hint) => {
    expect(refusalAt(text, refusal)).toEqual({ line, message, hint });
  });

  it("counts lines of a text with Windows line ends alike", () => {
    const crlf = text.replaceAll("\n", "\r\n");
    expect(refusalAt(crlf, "step 2 title: required").line).toBe(11);
  });
});

const step = (over: Partial<WorkflowStep>): WorkflowStep => ({
  id: "s",
  kind: "agent",
  title: "S",
  icon: "spark",
  instructions: "",
  check: null,
  message: "S?",
  on_fail: "ask",
  retries: 2,
  timeout_secs: 600,
  loops: 1,
  approver: "auto",
  ...over,
});

const wf = (over: Partial<Workflow>): Workflow => ({
  id: "w",
  name: "W",
  description: "",
  icon: "flow",
  steps: [step({})],
  scope: "repo",
  path: "/r/.trelvin/workflows/w.toml",
  issue: null,
  trusted: true,
  first_run: false,
  raw: null,
  ...over,
});

describe("the list", () => {
  it("puts the repository's first and sorts each group by name", () => {
    const groups = listGroups([
      wf({ id: "b", name: "Beta", scope: "personal" }),
      wf({ id: "z", name: "Zed" }),
      wf({ id: "a", name: "alpha" }),
    ]);
    expect(groups.map((g) => [g.scope, g.rows.map((w) => w.id)])).toEqual([
      ["repo", ["a", "z"]],
      ["personal", ["b"]],
    ]);
    expect(listGroups([wf({ scope: "personal" })]).map((g) => g.scope)).toEqual(["personal"]);
  });

  it.each([
    [wf({}), []],
    [wf({ trusted: false, first_run: true }), ["untrusted", "first-run"]],
    [wf({ issue: "1 {{fill: …}} to fill in before it can run" }), ["issue"]],
    // A record that could not be read shows only that.
    [wf({ steps: [], issue: "name: required", trusted: false, raw: "x = 1" }), ["problem"]],
  ])("marks %#", (w, marks) => {
    expect(marksOf(w)).toEqual(marks);
  });
});

describe("a definition as text", () => {
  it("writes the fields that differ from the defaults, with strings escaped", () => {
    const w = wf({
      name: 'Say "hi"',
      description: "a\nb",
      steps: [
        step({ id: "go", title: "Go", instructions: "Do <img src=x onerror=alert(1)>" }),
        step({ id: "t", kind: "check", title: "T", check: "make test", on_fail: "retry", retries: 3, timeout_secs: 90 }),
        step({ id: "ok", kind: "approval", title: "Ship", message: "Ship?", approver: "parent" }),
      ],
    });
    expect(workflowToml(w)).toBe(
      [
        'name = "Say \\"hi\\""',
        'description = "a\\nb"',
        "",
        "[[step]]",
        'id = "go"',
        'title = "Go"',
        'instructions = "Do <img src=x onerror=alert(1)>"',
        "",
        "[[step]]",
        'id = "t"',
        'kind = "check"',
        'title = "T"',
        'check = "make test"',
        'on_fail = "retry"',
        "retries = 3",
        'timeout = "90s"',
        "",
        "[[step]]",
        'id = "ok"',
        'kind = "approval"',
        'title = "Ship"',
        'approver = "parent"',
        "",
      ].join("\n"),
    );
  });

  it("gives a record that could not be read its own text", () => {
    expect(workflowToml(wf({ steps: [], issue: "bad", raw: "name = 1\n" }))).toBe("name = 1\n");
    expect(workflowToml(wf({ steps: [], issue: "a link", raw: null }))).toBe("");
  });

  it.each([
    ["", '[[step]]\nid = "check"\nkind = "check"\ntitle = "Run make"\ncheck = "make"\n'],
    ['id = "check"', 'id = "check"\n\n[[step]]\nid = "check-2"\nkind = "check"\ntitle = "Run make"\ncheck = "make"\n'],
    ['id = "check"\nid = "check-2"\n', 'id = "check"\nid = "check-2"\n\n[[step]]\nid = "check-3"\nkind = "check"\ntitle = "Run make"\ncheck = "make"\n'],
  ])("appends a check step to %j", (before, after) => {
    expect(withCheckStep(before, "make")).toBe(after);
  });

  it.each([
    ["Ship it!", "ship-it"],
    ["  Über Build 2 ", "uber-build-2"],
    ["???", "workflow"],
    ["a".repeat(70), "a".repeat(64)],
  ])("names the file of %j", (name, id) => {
    expect(idFromName(name)).toBe(id);
  });
});
