#pragma once
// Writing one agent or MCP server entry that came from elsewhere (another
// computer, a settings backup) into config.toml, keeping local secrets
// local: an agent's env never comes from the other side, and a server whose
// launch changes loses the secrets stored for it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "config/acp.hpp"
#include "config/mcp.hpp"
#include "sync/services.hpp"

namespace trelvin::app::sync {

// The configured agent's env when it launches the same command with the
// same arguments, else none; whatever env `entry` brought goes.
void keep_local_env(const config::AcpAgents& configured, std::string_view name,
                    config::AcpAgentConfig& entry);

// The error is the configuration error's text; nothing is written then.
std::expected<void, std::string> apply_agent_configs(std::string_view name, config::AcpAgentConfig incoming);

// A server launched as before is only rewritten; otherwise its two secrets
// are deleted and its live connection dropped before the entry is written.
std::expected<void, std::string> apply_mcp_servers(SyncServices& app, std::string_view name,
                                                   config::McpServerConfig incoming);

// The configuration in force reloaded from config.toml (its failure is the
// result), the MCP servers reconnected, then the skill catalogue refreshed.
boost::asio::awaitable<std::expected<void, std::string>> refresh_after_settings_change(SyncServices& app);

}  // namespace trelvin::app::sync
