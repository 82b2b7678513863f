#pragma once
// Which adapter version a tab's live agent runs against the one installed
// since, and restarting the agent on the installed one with its stored
// session reopened, so the conversation goes on.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "roster/services.hpp"
#include "roster/version_commands.hpp"

namespace trelvin::app::roster {

inline constexpr std::string_view kAgentWorking =
    "The agent is working. Stop it or let it finish, then refresh.";

// {"running","restart_to"}: the version the live agent recorded, and the
// installed one when both are known and differ. Fails only for a missing tab.
boost::asio::awaitable<CommandAnswer> hosted_version(RosterServices& services,
                                                     std::optional<std::string> session);

// Refused while the tab works or waits for an approval. Otherwise the old
// program ends, a new one starts on the installed adapter, "agent-updates"
// with null follows, and the answer is the new agent's configOptions (null
// when it sent none). A failed start leaves the tab without an agent.
boost::asio::awaitable<CommandAnswer> restart_hosted(RosterServices& services,
                                                     std::optional<std::string> session);

}  // namespace trelvin::app::roster
