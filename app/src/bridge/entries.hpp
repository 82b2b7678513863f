#pragma once
// The "mcpServers" list handed to a starting agent in session/new and
// session/load: every enabled configured server, then (when sharing is on and
// the bridge listens) the tool bridge with the tab's own token. HTTP entries
// go only to agents that announce HTTP MCP support. Secret reads block.
#include <string>

#include "bridge/tool_bridge.hpp"
#include "config/mcp.hpp"
#include "json/value.hpp"
#include "secrets/backend.hpp"

namespace trelvin::app::bridge {

// {"name","command","args","env"} for a program, {"type":"http","name",
// "url","headers"} for a URL. A token goes only to an https or loopback URL.
ordered_json mcp_server_entry(secrets::SecretBackend& store, const std::string& name,
                              const config::McpServerConfig& server);

// One entry per enabled server, in name order.
ordered_json acp_mcp_servers(secrets::SecretBackend& store, const config::McpServers& servers);

// {"type":"http","name":"trelvin","url",headers: Authorization Bearer token};
// the tab's token is made on first use. The bridge must have a url.
ordered_json tool_bridge_server_entry(const ToolBridge& bridge, const std::string& tab_id);

struct AgentMcpOptions {
    // An agent on a remote host over SSH gets no servers at all.
    bool remote = false;
    // mcpCapabilities.http of the agent's initialize answer.
    bool http_supported = false;
};

// Whether the agent's initialize answer announces HTTP MCP servers
// (agentCapabilities.mcpCapabilities.http true).
bool agent_supports_http_mcp(const ordered_json& initialize_result);

// The whole list for one agent start.
ordered_json agent_mcp_servers(secrets::SecretBackend& store, const config::McpConfig& mcp,
                               const ToolBridge& bridge, const std::string& tab_id, AgentMcpOptions options);

}  // namespace trelvin::app::bridge
