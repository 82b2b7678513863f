// The MCP servers the person configured: every change answers the whole
// settings view as it stands after the servers were reconnected.
import { invoke } from "../ipc";

export type McpServerStatus = {
  name: string;
  command: string;
  args: string[];
  url: string | null;
  token: boolean;
  env: string[];
  enabled: boolean;
  tools: number;
  error: string | null;
};

export type McpSettingsView = { share_tools: boolean; servers: McpServerStatus[] };

export type ImportableMcpServer = { name: string; from: string; what: string };

export const mcpSettings = () => invoke<McpSettingsView>("mcp_settings");
export const mcpAdd = (name: string, command: string, token: string | null, env: Record<string, string> | null) =>
  invoke<McpSettingsView>("mcp_add", { name, command, token, env });
export const mcpRemove = (name: string) => invoke<McpSettingsView>("mcp_remove", { name });
export const mcpSetEnabled = (name: string, enabled: boolean) =>
  invoke<McpSettingsView>("mcp_set_enabled", { name, enabled });
export const mcpSetShare = (share: boolean) => invoke<McpSettingsView>("mcp_set_share", { share });
export const mcpImportable = () => invoke<ImportableMcpServer[]>("mcp_importable");
export const mcpImport = (names: string[]) => invoke<McpSettingsView>("mcp_import", { names });
