#pragma once
// Taking over the MCP servers that other coding tools have set up. Their
// files are read (never changed), each capped and only when it is a regular
// file. On this system they live at ~/.cursor/mcp.json, ~/.claude.json,
// ~/.config/Claude/claude_desktop_config.json (or under XDG_CONFIG_HOME) and
// ~/.codex/config.toml.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/mcp_settings.hpp"
#include "config/mcp.hpp"

namespace trelvin::app::bridge {

struct ImportableMcpServer {
    std::string source;
    std::string name;
    config::McpServerConfig config;
    std::optional<std::string> token;
    std::map<std::string, std::string> env;
    bool operator==(const ImportableMcpServer&) const = default;
};

// One entry of a tool's server object; none when it cannot be used.
std::optional<ImportableMcpServer> importable_server_from_entry(const std::string& source,
                                                                const std::string& key,
                                                                const ordered_json& value);

// Every server found, in source order (Cursor, Claude Code, Claude Desktop,
// Codex) and within a source in the file's order (Codex: by key). Blocking.
std::vector<ImportableMcpServer> importable_mcp_servers();

boost::asio::awaitable<CommandResult> mcp_importable(McpSettingsHost& host);
boost::asio::awaitable<CommandResult> mcp_import(McpSettingsHost& host, std::vector<std::string> names);

}  // namespace trelvin::app::bridge
