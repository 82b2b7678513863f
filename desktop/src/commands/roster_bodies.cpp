/*
 * Adapts the agent-version commands to the roster functions, with no logic of its own: each body
 * passes its arguments on and returns the roster's result, error included. The services handle is
 * a by-value parameter, so it stays in the coroutine frame until the inner call has finished with
 * the reference made from it.
 */
#include "commands/roster_bodies.hpp"

#include <utility>

#include "roster/cli_update.hpp"
#include "roster/hosted_version.hpp"
#include "roster/version_commands.hpp"

namespace trelvin::desktop {

namespace roster = app::roster;

// An absent check travels on as nullopt, not as false, so the roster function can tell "not said"
// from "no".
boost::asio::awaitable<CommandResult> agent_versions_command(RosterState services,
                                                             std::optional<bool> check) {
    co_return co_await roster::agent_versions(*services, check);
}

// The application handle is accepted but not read; the work needs the services, the key and the
// version.
boost::asio::awaitable<CommandResult> update_agent_command(const AppHandle&, RosterState services,
                                                           std::string key, std::string version) {
    co_return co_await roster::update_agent(*services, std::move(key), std::move(version));
}

boost::asio::awaitable<CommandResult> rollback_agent_command(const AppHandle&, RosterState services,
                                                             std::string key) {
    co_return co_await roster::rollback_agent(*services, std::move(key));
}

// Awaits nothing: the setting is changed in one go on the calling thread, and co_return merely
// wraps the result for callers that await it.
boost::asio::awaitable<CommandResult> set_agents_auto_update_command(bool on) {
    co_return roster::set_agents_auto_update(on);
}

boost::asio::awaitable<CommandResult> hosted_version_command(RosterState services,
                                                             std::optional<std::string> session) {
    co_return co_await roster::hosted_version(*services, std::move(session));
}

boost::asio::awaitable<CommandResult> restart_hosted_command(const AppHandle&, RosterState services,
                                                             std::optional<std::string> session) {
    co_return co_await roster::restart_hosted(*services, std::move(session));
}

boost::asio::awaitable<CommandResult> update_agent_cli_command(const AppHandle&, RosterState services,
                                                               std::string key) {
    co_return co_await roster::update_agent_cli(*services, std::move(key));
}

}  // namespace trelvin::desktop
