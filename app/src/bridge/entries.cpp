/*
 * Builds the JSON list of MCP servers an agent is started with. agent_mcp_servers is the outer
 * step: it takes the entries of the configured servers, which are filled with secrets from the
 * store, drops those the agent cannot use and adds the tool bridge last. agent_supports_http_mcp
 * reads the agent's initialize answer for the flag that decides on HTTP entries.
 */
#include "bridge/entries.hpp"

#include "http/web_url.hpp"
#include "mcp/connections.hpp"
#include "mcp/protocol.hpp"

namespace trelvin::app::bridge {

namespace {

// Environment variables have this same name and value shape, so both kinds of entry use it.
ordered_json header(std::string name, std::string value) {
    return {{"name", std::move(name)}, {"value", std::move(value)}};
}

}  // namespace

ordered_json mcp_server_entry(secrets::SecretBackend& store, const std::string& name,
                              const config::McpServerConfig& server) {
    // The url alone decides the kind: a server that has both a url and a command is listed by its
    // url, and the command is ignored.
    if (server.url) {
        ordered_json headers = ordered_json::array();
        // Without a stored token, or with one that bearer_token does not accept, the server is
        // still listed, only with no Authorization header.
        auto stored = mcp::mcp_secret_token(store, name);
        auto token = stored ? mcp::bearer_token(*stored) : std::nullopt;
        // The agent sends what it is given; a token never goes to plain http
        // on another machine, whatever the configuration says.
        if (token && http::may_carry_credential(*server.url))
            headers.push_back(header("Authorization", "Bearer " + *token));
        return {{"type", "http"}, {"name", name}, {"url", *server.url}, {"headers", std::move(headers)}};
    }
    ordered_json env = ordered_json::array();
    for (auto& [var, value] : mcp::mcp_secret_env(store, name)) env.push_back(header(var, value));
    return {{"name", name}, {"command", server.command}, {"args", server.args}, {"env", std::move(env)}};
}

ordered_json acp_mcp_servers(secrets::SecretBackend& store, const config::McpServers& servers) {
    ordered_json list = ordered_json::array();
    for (const auto& [name, server] : servers)
        if (server.enabled) list.push_back(mcp_server_entry(store, name, server));
    return list;
}

ordered_json tool_bridge_server_entry(const ToolBridge& bridge, const std::string& tab_id) {
    ordered_json headers =
        ordered_json::array({header("Authorization", "Bearer " + bridge.tokens->token_for(tab_id))});
    return {{"type", "http"},
            {"name", "trelvin"},
            {"url", bridge.url.value_or("")},
            {"headers", std::move(headers)}};
}

bool agent_supports_http_mcp(const ordered_json& initialize_result) {
    const ordered_json* node = &initialize_result;
    // Walks down one key at a time without copying.
    // {"agentCapabilities":{"mcpCapabilities":{"http":true}}} gives true; a missing level, or the
    // text "true" in place of the boolean, gives false.
    for (const char* key : {"agentCapabilities", "mcpCapabilities", "http"}) {
        if (!node->is_object()) return false;
        auto it = node->find(key);
        if (it == node->end()) return false;
        node = &*it;
    }
    return node->is_boolean() && node->get<bool>();
}

ordered_json agent_mcp_servers(secrets::SecretBackend& store, const config::McpConfig& mcp,
                               const ToolBridge& bridge, const std::string& tab_id, AgentMcpOptions options) {
    ordered_json list = ordered_json::array();
    // Leaving here also spares the blocking secret reads below.
    if (options.remote) return list;
    // mcp_server_entry sets "type" only for a url, so its absence marks a program entry, which any
    // local agent gets.
    for (auto& entry : acp_mcp_servers(store, mcp.servers))
        if (options.http_supported || !entry.contains("type")) list.push_back(std::move(entry));
    if (mcp.share_tools && bridge.url && options.http_supported)
        list.push_back(tool_bridge_server_entry(bridge, tab_id));
    return list;
}

}  // namespace trelvin::app::bridge
