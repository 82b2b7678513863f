import { describe, expect, it } from "vitest";
import type { AgentDef, Skill } from "../api/skills";
import {
  afterSwitch,
  atOptions,
  folderLine,
  readAgentDefs,
  readFolders,
  readSkills,
  readStyle,
} from "./model";

const skill = (name: string, off = false): Skill => ({
  name,
  description: "",
  model: null,
  project: false,
  source: "personal",
  path: `/h/${name}`,
  issue: null,
  off,
});

describe("the skills list", () => {
  it.each([
    ["switching one off marks it and no other", [skill("a"), skill("b")], "a", false, [true, false]],
    ["switching one back on clears its mark", [skill("a", true), skill("b", true)], "b", true, [true, false]],
    ["a name not listed leaves the list as it was", [skill("a")], "zz", false, [false]],
  ])("%s", (_, list, name, on, offs) => {
    const next = afterSwitch(list, name, on);
    expect(next.map((s) => s.off)).toEqual(offs);
    expect(list.map((s) => s.name)).toEqual(next.map((s) => s.name));
  });

  it("reads what the backend lists and drops what is not a skill", () => {
    const read = readSkills([
      { name: "x", description: "<img src=x onerror=alert(1)>", model: "", issue: "no description", off: true, project: true },
      { description: "nameless" },
      null,
      "x",
    ]);
    expect(read).toEqual([
      { name: "x", description: "<img src=x onerror=alert(1)>", model: null, project: true, source: "", path: "", issue: "no description", off: true },
    ]);
    expect(readSkills({ not: "a list" })).toEqual([]);
  });

  it.each([
    [[{ path: "/a", count: 3, git: true }], ["3 skills · git"]],
    [[{ path: "/b", count: 1 }], ["1 skill"]],
    [[{ path: "/c", count: -4, git: "yes" }, { count: 2 }], ["0 skills"]],
  ])("reads skills folders %#", (raw, lines) => {
    expect(readFolders(raw).map(folderLine)).toEqual(lines);
  });

  it("reads the answer style, missing fields off", () => {
    expect(readStyle({ terse: true })).toEqual({ terse: true, lean: false });
    expect(readStyle(null)).toEqual({ terse: false, lean: false });
  });
});

describe('the "@" filter', () => {
  const defs: AgentDef[] = readAgentDefs([
    { name: "reviewer", description: "reviews" },
    { name: "release-notes", description: "" },
    { name: "template", description: "", unfilled: true },
    { name: "code-reviewer", description: "" },
    { description: "nameless" },
  ]);

  it.each([
    ["", [], ["reviewer", "release-notes", "code-reviewer"]],
    ["re", [], ["reviewer", "release-notes"]],
    ["REV", [], ["reviewer"]],
    ["temp", [], []],
    ["zzz", [], []],
    ["r", ["rita"], ["rita", "reviewer", "release-notes"]],
    ["", ["rita", "bob"], ["rita", "bob", "everyone", "reviewer", "release-notes", "code-reviewer"]],
    ["rev", ["reviewer"], ["reviewer"]],
  ])("%j with tabs %j offers usable setups only, after the tabs", (query, tabs, names) => {
    expect(atOptions(query, tabs, defs)).toEqual(names);
  });

  it("offers no more than its limit", () => {
    expect(atOptions("", ["rita"], defs, 2)).toEqual(["rita", "reviewer"]);
  });
});
