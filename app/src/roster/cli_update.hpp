#pragma once
// Running an agent's own command-line tool updater (claude, copilot,
// opencode) as a background job, and the last lines it printed.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "roster/services.hpp"
#include "roster/version_commands.hpp"

namespace trelvin::app::roster {

// Each captured stream of an updater keeps its newest bytes up to this;
// only three lines are shown.
inline constexpr std::size_t kUpdaterOutputBytes = 64 * 1024;

// The last three lines of `text` that are not blank, unchanged, joined by
// line feeds; a line ends at a line feed, less one carriage return before it.
std::string cli_output_tail(std::string_view text);

// The job "Updating the {key} CLI" for every call; the updater runs with
// PATH set to the extended search path, nothing on its standard input and
// no time limit (the person started it and sees the job run). Success:
// the job done, then agent_changed; the answer is the output's tail.
boost::asio::awaitable<CommandAnswer> update_agent_cli(RosterServices& services, std::string key);

}  // namespace trelvin::app::roster
