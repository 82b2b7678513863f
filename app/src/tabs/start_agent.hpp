#pragma once
// Starting a tab's agent: the one way a caller gets the tab's live agent
// connection. A running agent is handed back as it is; otherwise its launch
// is worked out, the program started and initialized, the stored session
// resumed (its replay kept from the window) or a new one opened, and the
// saved options given back.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acp/connection.hpp"
#include "json/value.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kRemoteCustomAgent = "Custom ACP agents run locally only, for now.";
inline constexpr std::string_view kNoAgentFolder =
    "Open a folder for this agent first — a hosted agent works in one.";
inline constexpr std::string_view kAgentClosed = "the agent was closed";
inline constexpr std::string_view kAppClosing = "The app is closing.";

// A copy of the tab's hosted record, or the text of why the agent could not
// start. A start that fails before the agent is initialized ends the agent's
// whole process group; after that the agent stays for signing in.
boost::asio::awaitable<std::expected<sessions::HostedAgent, std::string>> start_hosted_agent(
    TabServices& services, sessions::SessionPtr tab);

// {"claudeCode":{"options":{"maxBudgetUsd":usd}}} for an amount above 0.
std::optional<json::ordered_json> claude_budget_meta(double usd);

// Closes a connection no tab uses any more, in the background.
void close_replaced_agent(async::Runtime& runtime, std::shared_ptr<acp::AcpConnection> connection);

}  // namespace trelvin::app::tabs
