/*
 * Declares the coroutines behind the agent-version panel, which report versions and update, roll
 * back or restart agents. Those that work on agents take the managed services by value, so a
 * suspended call holds its own handle.
 */
#pragma once
// The bodies of the agent-version panel's rows, on the managed roster
// services (app/src/roster).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/state_store.hpp"
#include "roster/services.hpp"

namespace trelvin::desktop {

using RosterState = Managed<app::roster::RosterServices>;

boost::asio::awaitable<CommandResult> agent_versions_command(RosterState roster, std::optional<bool> check);
// Needs an explicit version, whereas the rollback below takes just the key, leaving the choice of
// the earlier version to the roster.
boost::asio::awaitable<CommandResult> update_agent_command(const AppHandle& app, RosterState roster,
                                                           std::string key, std::string version);
boost::asio::awaitable<CommandResult> rollback_agent_command(const AppHandle& app, RosterState roster,
                                                             std::string key);
// The one row without the services: a single switch for agents in general, not one per key.
boost::asio::awaitable<CommandResult> set_agents_auto_update_command(bool on);
// A missing session is a valid request and is passed on as such.
boost::asio::awaitable<CommandResult> hosted_version_command(RosterState roster,
                                                             std::optional<std::string> session);
boost::asio::awaitable<CommandResult> restart_hosted_command(const AppHandle& app, RosterState roster,
                                                             std::optional<std::string> session);
boost::asio::awaitable<CommandResult> update_agent_cli_command(const AppHandle& app, RosterState roster,
                                                               std::string key);

}  // namespace trelvin::desktop
