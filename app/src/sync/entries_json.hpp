#pragma once
// The JSON form of an MCP server entry wherever one travels as JSON (the
// pending file, the synced documents, the settings backup): "command" when
// not empty, "args" when not empty, "url" when set, "enabled" always.
// Reading takes each of them when present ("enabled" true when missing,
// null only for "url"), skips other members and refuses one given twice.
// Agent entries travel in the form of config/acp_json.hpp.
#include <string>

#include "config/acp_json.hpp"
#include "config/mcp.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace trelvin::app::sync {

json::ordered_json mcp_server_to_json(const config::McpServerConfig& server);

json::ReadResult<void> read_mcp_server(const json::Node& node, config::McpServerConfig& out);
// An object of entries by server name ("a map" otherwise).
json::ReadResult<void> read_mcp_servers(const json::Node& node, config::McpServers& out);

// Whether the two entries launch the same server: command, args and url
// alike, byte for byte; `enabled` does not count.
bool same_mcp_server(const config::McpServerConfig& a, const config::McpServerConfig& b);

}  // namespace trelvin::app::sync
