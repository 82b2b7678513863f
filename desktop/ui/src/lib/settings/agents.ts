// What the agents page shows of an agent and reads from its editor.
import type { AcpAgent, AcpAgentConfig, ConfigChoice, ConfigOption, SignIn } from "../api/agents";

// New tabs start the first built-in agent that needs no download, else
// Claude Code, as the backend picks it.
export function defaultAgentKey(agents: AcpAgent[]): string {
  return agents.find((a) => a.built_in && a.installed)?.key ?? "claude";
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
