/*
 * Turns MCP server entries into JSON and back, and compares two of them by launch. Both readers
 * fill a local value and move it to `out` only when everything has been read, so after a failure
 * the caller still has what it passed in.
 */
#include "sync/entries_json.hpp"

#include <utility>

#include "error/try.hpp"

namespace trelvin::app::sync {

using json::ordered_json;

ordered_json mcp_server_to_json(const config::McpServerConfig& server) {
    ordered_json out = ordered_json::object();
    if (!server.command.empty()) out["command"] = server.command;
    if (!server.args.empty()) out["args"] = server.args;
    if (server.url) out["url"] = *server.url;
    out["enabled"] = server.enabled;
    return out;
}

json::ReadResult<void> read_mcp_server(const json::Node& node, config::McpServerConfig& out) {
    // Starts from a fresh entry, so a missing member gets its default and not what `out` held
    // before.
    config::McpServerConfig server;
    TRY_VOID(
        json::read_record(node, "struct McpServerConfig",
                          {json::optional("command", server.command), json::optional("args", server.args),
                           json::optional("url", server.url), json::optional("enabled", server.enabled)}));
    out = std::move(server);
    return {};
}

json::ReadResult<void> read_mcp_servers(const json::Node& node, config::McpServers& out) {
    if (!node->is_object()) return std::unexpected(node.invalid_type("a map"));
    config::McpServers servers;
    for (auto [name, child] : node.members()) {
        config::McpServerConfig server;
        // One entry that does not read fails the whole map; the entries before it are dropped with
        // it.
        TRY_VOID(read_mcp_server(child, server));
        servers.insert_or_assign(name, std::move(server));
    }
    out = std::move(servers);
    return {};
}

bool same_mcp_server(const config::McpServerConfig& a, const config::McpServerConfig& b) {
    return a.command == b.command && a.args == b.args && a.url == b.url;
}

}  // namespace trelvin::app::sync
