import { afterEach, describe, expect, it, vi } from "vitest";
import { mcpAdd, mcpImport, mcpRemove, mcpSetEnabled, mcpSetShare } from "./mcp";
import { agentSignIn, cancelAgentSignIn, hostedConfig, restartAgent, setAcpAgent, setHostedConfig } from "./agents";

afterEach(() => vi.unstubAllGlobals());

describe("the settings commands", () => {
  it.each([
    [() => mcpAdd("db", "node s.js", null, { K: "v" }), "mcp_add", { name: "db", command: "node s.js", token: null, env: { K: "v" } }],
    [() => mcpRemove(" db"), "mcp_remove", { name: " db" }],
    [() => mcpSetEnabled("db", false), "mcp_set_enabled", { name: "db", enabled: false }],
    [() => mcpSetShare(true), "mcp_set_share", { share: true }],
    [() => mcpImport(["a", "b"]), "mcp_import", { names: ["a", "b"] }],
    [() => setAcpAgent("mine", null), "set_acp_agent", { key: "mine", agent: null }],
    [() => restartAgent(null), "restart_agent", { session: null }],
    [() => hostedConfig("t1", true), "hosted_config", { session: "t1", start: true }],
    [() => setHostedConfig("t1", "model", "fast"), "set_hosted_config", { session: "t1", configId: "model", value: "fast" }],
    [() => agentSignIn("t1"), "agent_sign_in", { session: "t1" }],
    [() => cancelAgentSignIn("t1"), "cancel_agent_sign_in", { session: "t1" }],
  ])("send the keys the backend reads (%#)", async (call, command, body) => {
    const calls: unknown[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls).toEqual([{ url: "ipc://localhost/" + encodeURIComponent(command), body }]);
  });
});
