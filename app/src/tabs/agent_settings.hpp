#pragma once
// The person's own agents in [acp] of config.toml, written or removed one
// entry at a time, and the restart of a tab's agent. Agent environments
// often carry keys: their values never leave in an answer ("(hidden)"), and
// an entry written back with a hidden value keeps the value it had.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/acp.hpp"
#include "json/value.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kHiddenValue = "(hidden)";
inline constexpr std::string_view kBadAgentKey = "An agent's key is lowercase letters, digits, - and _.";
inline constexpr std::string_view kNoAgentCommand = "Give the command that starts the agent.";

// The key trimmed when it is 1 to 40 of a-z, 0-9, "-" and "_".
std::optional<std::string> agent_key(std::string_view key);

// Why the entry cannot be written, or nothing.
std::optional<std::string> agent_config_error(const config::AcpAgentConfig& agent);

// Every env value of each listed agent's config as "(hidden)", names kept.
json::ordered_json mask_agent_env(std::string_view command, json::ordered_json value);

// Checks, writes (none removes) [acp.<key>] keeping the file's comments and
// layout, then puts the file in force.
boost::asio::awaitable<std::expected<void, std::string>> set_acp_agent(
    TabServices& services, std::string key, std::optional<config::AcpAgentConfig> agent);

// Closes the tab's agent (its process killed and reaped before this ends)
// and forgets its sign-in, so the next turn starts a fresh agent.
boost::asio::awaitable<std::expected<void, std::string>> restart_agent(TabServices& services,
                                                                       std::optional<std::string> session);

}  // namespace trelvin::app::tabs
