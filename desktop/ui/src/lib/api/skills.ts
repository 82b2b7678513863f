// The skills the active tab's agent can use, the folders they come from,
// the answer style, and the agent setups a prompt can name with "@".
import { invoke } from "../ipc";

// `issue`: why the skill is not usable as it stands, if anything.
export type Skill = {
  name: string;
  description: string;
  model: string | null;
  project: boolean;
  source: string;
  path: string;
  issue: string | null;
  off: boolean;
};
export type SkillsFolder = { path: string; count: number; git: boolean };
export type AnswerStyle = { terse: boolean; lean: boolean };
// `unfilled`: a template the person has still to fill in.
export type AgentDef = { name: string; description: string; unfilled?: boolean };

export const skills = (session: string | null) => invoke<Skill[]>("skills", { session });
export const skillBody = (session: string | null, name: string) => invoke<string>("skill_body", { session, name });
// No name opens the folder new skills go in; an unknown name makes that skill.
export const openSkill = (session: string | null, name: string | null, personal: boolean) =>
  invoke<string>("open_skill", { session, name, personal });
export const setSkillOn = (session: string | null, name: string, on: boolean) =>
  invoke<null>("set_skill_on", { session, name, on });

export const skillsFolders = () => invoke<SkillsFolder[]>("skills_folders");
// No path asks with the folder dialog; null back: the person chose none.
export const addSkillsFolder = (path: string | null) => invoke<SkillsFolder | null>("add_skills_folder", { path });
export const removeSkillsFolder = (path: string) => invoke<null>("remove_skills_folder", { path });
export const updateSkillsFolder = (path: string) => invoke<SkillsFolder>("update_skills_folder", { path });
export const installSkills = (url: string) => invoke<SkillsFolder>("install_skills", { url });

export const styleGet = () => invoke<AnswerStyle>("style_get");
export const styleSet = (style: AnswerStyle) => invoke<AnswerStyle>("style_set", { terse: style.terse, lean: style.lean });

export const agentDefs = (session: string | null) => invoke<AgentDef[]>("agent_defs", { session });
