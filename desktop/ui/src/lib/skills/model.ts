// The skills view's logic: reading the backend's answers defensively, the
// list as a switch leaves it, and the agent setups "@" may offer.
import type { AgentDef, AnswerStyle, Skill, SkillsFolder } from "../api/skills";
import { completions } from "../channels/model";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const maybeText = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

export function readSkill(v: unknown): Skill | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  const name = text(r.name);
  if (!name) return null;
  return {
    name,
    description: text(r.description),
    model: maybeText(r.model),
    project: r.project === true,
    source: text(r.source),
    path: text(r.path),
    issue: maybeText(r.issue),
    off: r.off === true,
  };
}

export function readSkills(v: unknown): Skill[] {
  return Array.isArray(v) ? v.map(readSkill).filter((s): s is Skill => s !== null) : [];
}

export function readFolder(v: unknown): SkillsFolder | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  const path = text(r.path);
  if (!path) return null;
  return { path, count: typeof r.count === "number" && r.count >= 0 ? r.count : 0, git: r.git === true };
}

export function readFolders(v: unknown): SkillsFolder[] {
  return Array.isArray(v) ? v.map(readFolder).filter((f): f is SkillsFolder => f !== null) : [];
}

export function readStyle(v: unknown): AnswerStyle {
  const r = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  return { terse: r.terse === true, lean: r.lean === true };
}

export function readAgentDefs(v: unknown): AgentDef[] {
  if (!Array.isArray(v)) return [];
  const out: AgentDef[] = [];
  for (const d of v) {
    if (typeof d !== "object" || d === null) continue;
    const r = d as Record<string, unknown>;
    const name = text(r.name);
    if (name) out.push({ name, description: text(r.description), unfilled: r.unfilled === true });
  }
  return out;
}

// The list as it stands once a switch went through: the switched skill's mark
// changes and nothing else, until the next listing says more.
export function afterSwitch(list: Skill[], name: string, on: boolean): Skill[] {
  return list.map((s) => (s.name === name ? { ...s, off: !on } : s));
}

// Where a skill comes from, in a few words.
export function skillSource(s: Skill): string {
  return s.project ? `this project · ${s.source}` : s.source;
}

// A folder's line: how many skills it holds and whether it updates from git.
export function folderLine(f: SkillsFolder): string {
  const count = f.count === 1 ? "1 skill" : `${f.count} skills`;
  return f.git ? `${count} · git` : count;
}

// What "@" offers for a query: the other tabs' agents as before, then the
// usable agent setups whose names start with it (an unfilled template names
// nobody); each name once, at most `max`.
export function atOptions(query: string, tabs: readonly string[], defs: AgentDef[], max = 8): string[] {
  const q = query.toLowerCase();
  const out = completions(query, tabs, max);
  for (const d of defs)
    if (!d.unfilled && d.name.toLowerCase().startsWith(q) && !out.includes(d.name)) out.push(d.name);
  return out.slice(0, Math.max(0, max));
}
