#pragma once
// The agent-version panel's commands: the status (after a check when asked),
// installing an offered version, rolling the last install back, and the
// automatic-update switch. They keep no state of their own; each failure is
// the one sentence the window shows.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "roster/services.hpp"

namespace trelvin::app::roster {

using CommandAnswer = std::expected<json::ordered_json, std::string>;

inline constexpr std::string_view kCheckingLabel = "Checking for agent updates";

// With check true, first one check shown as the background job "Checking
// for agent updates"; no event of its own, the answer is the new status.
boost::asio::awaitable<CommandAnswer> agent_versions(RosterServices& services, std::optional<bool> check);

boost::asio::awaitable<CommandAnswer> update_agent(RosterServices& services, std::string key,
                                                   std::string version);

// An npm agent's pin goes back one version (or is removed), a registry
// agent's previous.json becomes current, a configured agent's
// previous-block.json is written back under [acp] and then deleted.
boost::asio::awaitable<CommandAnswer> rollback_agent(RosterServices& services, std::string key);

// Keeps the last check and its findings; answers null.
CommandAnswer set_agents_auto_update(bool on);

}  // namespace trelvin::app::roster
