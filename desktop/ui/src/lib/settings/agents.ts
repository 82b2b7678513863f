// What the agents page shows of an agent and reads from its editor.
import type { AcpAgent, AcpAgentConfig, ConfigChoice, ConfigOption, SignIn } from "../api/agents";

// What the window keeps of the person's agents: the one made the default
// in Settings › Agents and the one the last new tab started.
export type AgentChoice = { chosen: string | null; last: string | null };

// The agent a new tab starts with: the person's default, else the one used
// last, else one on this computer (built-in first), else the first built-in
// that downloads at its first start. An agent whose program is missing is
// never picked.
export function defaultAgentKey(agents: AcpAgent[], choice: AgentChoice = { chosen: null, last: null }): string {
  const usable = (key: string | null) => agents.find((a) => a.key === key && !a.missing)?.key;
  return (
    usable(choice.chosen) ??
    usable(choice.last) ??
    agents.find((a) => a.built_in && a.installed)?.key ??
    agents.find((a) => a.installed)?.key ??
    agents.find((a) => a.built_in && !a.missing)?.key ??
    "claude"
  );
}

// The card's line for an agent set to run without confinement; none for
// the others.
export function confinementNote(agent: AcpAgent): string | null {
  return agent.unconfined
    ? "Runs unconfined: its programs may write the protected places and start denied programs ([agents] unconfined in config.toml)."
    : null;
}

export const kAgentChoiceKey = "trelvin.agentChoice";

export function readAgentChoice(raw: string | null): AgentChoice {
  try {
    const v = JSON.parse(raw ?? "{}") as Record<string, unknown> | null;
    const key = (x: unknown) => (typeof x === "string" && x !== "" && x.length <= 200 ? x : null);
    return { chosen: key(v?.chosen), last: key(v?.last) };
  } catch {
    return { chosen: null, last: null };
  }
}

export function commandLine(config: AcpAgentConfig): string {
  return [config.command, ...config.args].join(" ");
}

// The backend never sends an agent's variable values: each comes as this
// word, and written back unchanged it keeps the stored value.
export const kHiddenValue = "(hidden)";

// One variable of the editor. A kept row has a stored value the window
// never saw: left empty it stays as stored, typed into it is replaced.
// Typed values are masked until shown.
export type EnvRow = { name: string; value: string; shown: boolean; kept?: boolean };

export const envRows = (env: Record<string, string>): EnvRow[] =>
  Object.entries(env).map(([name, value]) =>
    value === kHiddenValue ? { name, value: "", shown: false, kept: true } : { name, value, shown: false },
  );

export type AgentForm = { name: string; command: string; args: string; env: EnvRow[] };

export function formOf(agent: AcpAgent | null): AgentForm {
  const config = agent?.config;
  return {
    name: config?.name ?? "",
    command: config?.command ?? "",
    args: (config?.args ?? []).join("\n"),
    env: envRows(config?.env ?? {}),
  };
}

const kMaxArgs = 500;

// The entry to write: one argument a line, exactly as typed (blank lines
// dropped); rows without a name are left out; the backend checks the rest.
export function configOf(form: AgentForm): { config: AcpAgentConfig } | { error: string } {
  const args = form.args.split("\n").map((a) => a.replace(/\r$/, "")).filter((a) => a.trim() !== "");
  if (args.length > kMaxArgs) return { error: `Give at most ${kMaxArgs} arguments.` };
  const env: Record<string, string> = {};
  for (const row of form.env) {
    const name = row.name.trim();
    if (name === "" && row.value === "") continue;
    if (Object.hasOwn(env, name)) return { error: `${name} is given twice.` };
    env[name] = row.kept && row.value === "" ? kHiddenValue : row.value;
  }
  const name = form.name.trim();
  return { config: { command: form.command.trim(), args, name: name === "" ? null : name, env } };
}

// The choices of an option, with grouped choices flattened in order.
export function choicesOf(option: ConfigOption): ConfigChoice[] {
  const out: ConfigChoice[] = [];
  for (const item of option.options ?? []) {
    if ("group" in item && Array.isArray(item.options)) out.push(...item.options);
    else if ("value" in item) out.push(item as ConfigChoice);
  }
  return out;
}

// A value the agent reports as text; anything else is not shown as chosen.
export const currentOf = (option: ConfigOption): string =>
  typeof option.currentValue === "string" ? option.currentValue : "";

// Only lists are options; an agent may report anything.
export function optionsOf(value: unknown): ConfigOption[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (o): o is ConfigOption => typeof o === "object" && o !== null && typeof (o as ConfigOption).id === "string",
  );
}

// What the person is told after asking to sign in.
export function signInNote(answer: SignIn): string {
  switch (answer.kind) {
    case "authenticate":
      return `Signed in: ${answer.label}.`;
    case "terminal":
      return answer.then
        ? `Run this in a terminal, then type ${answer.then} in it:`
        : "Run this in a terminal:";
    default:
      return "This agent names no way to sign in; see its own documentation.";
  }
}
