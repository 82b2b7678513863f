/*
 * Reads the [mcp] section and, through the map overload of from_toml, one McpServerConfig for each
 * server name inside it; the first fault found stops the read.
 */
#include "config/mcp.hpp"

namespace trelvin::config {

ReadResult<void> from_toml(const ::toml::node& node, McpServerConfig& out) {
    return read_record(node, "struct McpServerConfig",
                       {optional_field("command", out.command), optional_field("args", out.args),
                        optional_field("url", out.url), optional_field("enabled", out.enabled)});
}

ReadResult<void> from_toml(const ::toml::node& node, McpConfig& out) {
    return read_record(node, "struct McpConfig",
                       {optional_field("share_tools", out.share_tools),
                        Field{"servers", false, [&out](const ::toml::node& n) -> ReadResult<void> {
                                  // Assigned only after the whole table has been read, so a fault
                                  // in one server leaves out.servers as it was.
                                  out.servers = TRY(read_mcp_servers(n));
                                  return {};
                              }}});
}

ReadResult<McpConfig> read_mcp_config(const ::toml::node& node) {
    McpConfig out;
    TRY_VOID(from_toml(node, out));
    return out;
}

ReadResult<McpServers> read_mcp_servers(const ::toml::node& node) {
    McpServers out;
    // McpServers is a std::map, so this resolves to the map template.
    TRY_VOID(from_toml(node, out));
    return out;
}

}  // namespace trelvin::config
