// The agents a tab can run: the built-in ones, the person's own [acp]
// entries, the public registry's, and a tab's running agent.
import { invoke } from "../ipc";

export type AcpAgentConfig = { command: string; args: string[]; name: string | null; env: Record<string, string> };

export type AcpAgent = {
  key: string;
  name: string;
  detail: string;
  built_in: boolean;
  installed: boolean;
  // The person's entry names a program that is not on this computer.
  missing?: boolean;
  // Named in [agents] unconfined: its programs start without confinement.
  unconfined?: boolean;
  config: AcpAgentConfig | null;
};

export type RegistryAgent = {
  id: string;
  name: string;
  version: string;
  description: string;
  website: string | null;
  via: "npx" | "uvx" | "binary";
  added: boolean;
};

// An agent's configuration option as it reports it, or a saved choice while
// it does not run (then `options` is empty).
export type ConfigChoice = { value: string; name?: string; description?: string | null };
export type ConfigGroup = { group: string; name?: string; options: ConfigChoice[] };
export type ConfigOption = {
  id: string;
  name?: string;
  description?: string | null;
  type?: string;
  currentValue?: unknown;
  options?: (ConfigChoice | ConfigGroup)[];
};

export type SignIn =
  | { kind: "authenticate"; method: string; label: string }
  | { kind: "terminal"; line: string; then: string | null; label: string }
  | { kind: "unknown" };

export const acpAgents = () => invoke<AcpAgent[]>("acp_agents");
export const setAcpAgent = (key: string, agent: AcpAgentConfig | null) =>
  invoke<null>("set_acp_agent", { key, agent });
export const acpRegistry = () => invoke<RegistryAgent[]>("acp_registry");
export const addRegistryAgent = (id: string) => invoke<null>("add_registry_agent", { id });
export const restartAgent = (session: string | null) => invoke<null>("restart_agent", { session });
export const hostedConfig = (session: string | null, start = false) =>
  invoke<ConfigOption[] | null>("hosted_config", { session, start });
export const setHostedConfig = (session: string | null, configId: string, value: string) =>
  invoke<ConfigOption[] | null>("set_hosted_config", { session, configId, value });
export const agentSignIn = (session: string | null) => invoke<SignIn>("agent_sign_in", { session });
export const cancelAgentSignIn = (session: string | null) => invoke<null>("cancel_agent_sign_in", { session });
// What the agent says while it signs the person in: an address to open, a code to type.
export type SignInWords = { session: string; lines: string[]; url: string | null };
