// The workflows tab's logic: the list in its two groups, a refusal placed
// at the line of the text it is about, a saved definition written back as
// TOML for editing, and a suggested check command as a step to append.
import type { Workflow, WorkflowScope } from "../api/workflowDefs";

export type Refusal = { line: number | null; message: string; hint: string | null };

const kMaxLines = 100_000;

function linesOf(text: string): string[] {
  return text.split("\n", kMaxLines).map((l) => l.replace(/\r$/, ""));
}

// A line's key before "=", or null for headers, comments and blank lines.
function keyOf(line: string): string | null {
  const m = /^\s*([A-Za-z0-9_-]+|"[^"]*")\s*=/.exec(line);
  return m ? m[1].replace(/^"|"$/g, "") : null;
}

const isHeader = (line: string) => /^\s*\[/.test(line);
const isStepHeader = (line: string) => /^\s*\[\[\s*step\s*\]\]/.test(line);

// 1-based line of `key` in the top-level table (before the first header).
function topKeyLine(lines: string[], key: string): number | null {
  for (let i = 0; i < lines.length; i++) {
    if (isHeader(lines[i])) break;
    if (keyOf(lines[i]) === key) return i + 1;
  }
  return null;
}

// 1-based line of step `n`'s `key`, else its header, else null.
function stepKeyLine(lines: string[], n: number, key: string | null): number | null {
  let seen = 0;
  for (let i = 0; i < lines.length; i++) {
    if (!isStepHeader(lines[i])) continue;
    if (++seen !== n) continue;
    if (key)
      for (let j = i + 1; j < lines.length && !isHeader(lines[j]); j++) if (keyOf(lines[j]) === key) return j + 1;
    return i + 1;
  }
  return null;
}

// Where the editor marks what `workflow_parse` refused, and its hint apart.
export function refusalAt(text: string, refusal: string): Refusal {
  const lines = linesOf(text);
  const at = /^line (\d+) `[^\n]*?`: ([\s\S]*)$/.exec(refusal);
  if (at) {
    const hint = /; ((?:retries|loops|timeout) takes [^;]*)$/.exec(at[2]);
    const message = hint ? at[2].slice(0, hint.index) : at[2];
    const n = Number(at[1]);
    return { line: n >= 1 && n <= lines.length ? n : null, message, hint: hint ? hint[1] : null };
  }
  // A bad timeout reads "step N: timeout: …".
  const step = /^step (\d+)(?: ([a-z_]+))?: (?:([a-z_]+): )?/.exec(refusal);
  if (step) {
    const key = step[2] ?? step[3] ?? null;
    return { line: stepKeyLine(lines, Number(step[1]), key), message: refusal, hint: null };
  }
  const top = /^(name|description|icon): /.exec(refusal);
  if (top) return { line: topKeyLine(lines, top[1]) ?? 1, message: refusal, hint: null };
  return { line: null, message: refusal, hint: null };
}

export type ListGroup = { scope: WorkflowScope; label: string; rows: Workflow[] };

// The repository's first, then the person's; by name within each.
export function listGroups(list: Workflow[]): ListGroup[] {
  // Case folded but not locale-dependent, so every engine orders alike.
  const cmp = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);
  const byName = (a: Workflow, b: Workflow) => cmp(a.name.toLowerCase(), b.name.toLowerCase()) || cmp(a.id, b.id);
  const groups: ListGroup[] = [
    { scope: "repo", label: "This repository", rows: list.filter((w) => w.scope === "repo").sort(byName) },
    { scope: "personal", label: "Personal", rows: list.filter((w) => w.scope === "personal").sort(byName) },
  ];
  return groups.filter((g) => g.rows.length > 0);
}

// A record that could not be read has no steps; its issue is why.
export const isProblem = (w: Workflow) => w.steps.length === 0 && w.issue !== null;

export type Mark = "untrusted" | "first-run" | "problem" | "issue";

export function marksOf(w: Workflow): Mark[] {
  if (isProblem(w)) return ["problem"];
  const marks: Mark[] = [];
  if (!w.trusted) marks.push("untrusted");
  if (w.first_run) marks.push("first-run");
  if (w.issue) marks.push("issue");
  return marks;
}

// TOML basic strings take JSON's escapes.
const str = (s: string) => JSON.stringify(s);

const kDefaults = { on_fail: "ask", retries: 2, timeout_secs: 600, loops: 1, approver: "auto" } as const;

// The text the editor starts from for a saved definition: its own text when
// it could not be read, else its fields, leaving defaults out.
export function workflowToml(w: Workflow): string {
  if (isProblem(w)) return w.raw ?? "";
  const out = [`name = ${str(w.name)}`];
  if (w.description) out.push(`description = ${str(w.description)}`);
  if (w.icon && w.icon !== "flow") out.push(`icon = ${str(w.icon)}`);
  for (const s of w.steps) {
    out.push("", "[[step]]", `id = ${str(s.id)}`);
    if (s.kind !== "agent") out.push(`kind = ${str(s.kind)}`);
    out.push(`title = ${str(s.title)}`);
    if (s.instructions) out.push(`instructions = ${str(s.instructions)}`);
    if (s.check !== null) out.push(`check = ${str(s.check)}`);
    if (s.kind === "approval" && s.message !== `${s.title}?`) out.push(`message = ${str(s.message)}`);
    if (s.on_fail !== kDefaults.on_fail) out.push(`on_fail = ${str(s.on_fail)}`);
    if (s.retries !== kDefaults.retries) out.push(`retries = ${s.retries}`);
    if (s.timeout_secs !== kDefaults.timeout_secs) out.push(`timeout = ${str(`${s.timeout_secs}s`)}`);
    if (s.loops !== kDefaults.loops) out.push(`loops = ${s.loops}`);
    if (s.approver !== kDefaults.approver) out.push(`approver = ${str(s.approver)}`);
  }
  return out.join("\n") + "\n";
}

export const kNewWorkflow = `name = "New workflow"

[[step]]
id = "work"
title = "Do the work"
instructions = ""
`;

// The step ids the text uses, so an appended one does not repeat them.
function stepIds(text: string): Set<string> {
  const ids = new Set<string>();
  for (const line of linesOf(text)) {
    const m = /^\s*id\s*=\s*"([^"]*)"/.exec(line);
    if (m) ids.add(m[1]);
  }
  return ids;
}

// `text` with a check step running `command` appended.
export function withCheckStep(text: string, command: string): string {
  const ids = stepIds(text);
  let id = "check";
  for (let n = 2; ids.has(id); n++) id = `check-${n}`;
  const sep = text === "" || text.endsWith("\n\n") ? "" : text.endsWith("\n") ? "\n" : "\n\n";
  return `${text}${sep}[[step]]\nid = ${str(id)}\nkind = "check"\ntitle = ${str(`Run ${command}`)}\ncheck = ${str(command)}\n`;
}

// A file name from the definition's name: lowercase letters, digits and
// dashes, at most 64.
export function idFromName(name: string): string {
  const id = name
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 64)
    .replace(/-+$/, "");
  return id || "workflow";
}

export const isWorkflowId = (id: string) => /^[a-z0-9-]{1,64}$/.test(id);
