#pragma once
// The [mcp] section: whether the system's own tools are offered to agents
// over MCP, and the MCP servers the person has set up, by name.
#include <toml++/toml.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/toml_read.hpp"

namespace trelvin::config {

// Reached over HTTP at `url` when it is set, else started from `command`.
// Tokens and variables live in the secret store, never here.
struct McpServerConfig {
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    bool enabled = true;
    bool operator==(const McpServerConfig&) const = default;
};

// Server name to entry, ordered by the names' bytes.
using McpServers = std::map<std::string, McpServerConfig>;

struct McpConfig {
    bool share_tools = true;
    McpServers servers;
    bool operator==(const McpConfig&) const = default;
};

ReadResult<void> from_toml(const ::toml::node& node, McpServerConfig& out);
ReadResult<void> from_toml(const ::toml::node& node, McpConfig& out);

ReadResult<McpConfig> read_mcp_config(const ::toml::node& node);
// The value of `servers`: a table of server tables ("a map" otherwise).
ReadResult<McpServers> read_mcp_servers(const ::toml::node& node);

}  // namespace trelvin::config
