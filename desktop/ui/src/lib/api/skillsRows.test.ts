// The skills, style and agent-setup commands send the arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as skills from "./skills";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the skills view", () => {
  it.each([
    ["skills", () => skills.skills("t")],
    ["skill_body", () => skills.skillBody("t", "review")],
    ["open_skill", () => skills.openSkill("t", null, true)],
    ["set_skill_on", () => skills.setSkillOn("t", "review", false)],
    ["skills_folders", () => skills.skillsFolders()],
    ["add_skills_folder", () => skills.addSkillsFolder(null)],
    ["remove_skills_folder", () => skills.removeSkillsFolder("/s")],
    ["update_skills_folder", () => skills.updateSkillsFolder("/s")],
    ["install_skills", () => skills.installSkills("https://example.test/a/b")],
    ["style_get", () => skills.styleGet()],
    ["style_set", () => skills.styleSet({ terse: true, lean: false })],
    ["agent_defs", () => skills.agentDefs("t")],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls: { command: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? [])].sort());
  });
});
