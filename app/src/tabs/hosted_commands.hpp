#pragma once
// A tab's hosted agent as the window works with it: its configuration
// options (or the choices saved for them while it does not run), setting one
// option, and signing the person in to it.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agents/sign_in.hpp"
#include "json/value.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

// With `start` the agent is started first and its options answered;
// otherwise the running agent's cached options, the saved choices when none
// runs, or null while the agent slot is busy.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> hosted_config(
    TabServices& services, std::optional<std::string> session, bool start);

// Starts the agent when needed, sets the option, keeps the choice with the
// tab and saves the rail; the agent's options afterwards.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> set_hosted_config(
    TabServices& services, std::optional<std::string> session, std::string config_id, std::string value);

inline constexpr std::string_view kSignInEvent = "agent-sign-in";
inline constexpr std::string_view kSignInCancelled = "Signing in was cancelled.";
// How much of one line of the agent's the window is shown.
inline constexpr std::size_t kSignInLineChars = 500;

// {"kind":"authenticate","method","label"} once the agent accepted the
// method; {"kind":"terminal","line","then","label","argv"} for the window to
// run (argv literally, never `line` through a shell); {"kind":"unknown"}.
json::ordered_json sign_in_json(const agents::SignInAction& action);
// A sign-in by method waits for the agent, at most services.sign_in_limit,
// and meanwhile passes on what the agent says ("agent-sign-in": {"session",
// "lines" said since it began, "url" the last address among them or null}).
// A new sign-in of the tab, or cancel_agent_sign_in, gives it up.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> agent_sign_in(
    TabServices& services, std::optional<std::string> session);
// Gives up the tab's sign-in under way, if any.
boost::asio::awaitable<std::expected<void, std::string>> cancel_agent_sign_in(
    TabServices& services, std::optional<std::string> session);
// The sentence of a sign-in that took longer than `limit`.
std::string sign_in_overdue(std::chrono::steady_clock::duration limit);

}  // namespace trelvin::app::tabs
