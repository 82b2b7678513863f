// What the MCP servers page shows of a server and reads from its add form.
import type { McpServerStatus } from "../api/mcp";

// The backend takes a text starting so as a server's address.
export const looksLikeUrl = (text: string) => /^https?:\/\//.test(text.trim());

// How the server is reached: its address, or the command line that starts it.
export function serverWhat(server: McpServerStatus): string {
  return server.url ?? [server.command, ...server.args].join(" ");
}

export type ServerState = { tone: "off" | "ok" | "failed" | "idle"; label: string };

// Off, failed, or connected with its tools; a server that is on without a
// failure and lists no tools is shown as such rather than guessed at.
export function serverState(server: McpServerStatus): ServerState {
  if (!server.enabled) return { tone: "off", label: "Off" };
  if (server.error !== null) return { tone: "failed", label: "Failed" };
  if (server.tools === 0) return { tone: "idle", label: "No tools" };
  return { tone: "ok", label: server.tools === 1 ? "1 tool" : `${server.tools} tools` };
}
