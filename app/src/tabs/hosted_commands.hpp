#pragma once
// A tab's hosted agent as the window works with it: its configuration
// options (or the choices saved for them while it does not run), setting one
// option, and signing the person in to it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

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

// {"kind":"authenticate","method","label"} once the agent accepted the
// method; {"kind":"terminal","line","then","label","argv"} for the window to
// run (argv literally, never `line` through a shell); {"kind":"unknown"}.
json::ordered_json sign_in_json(const agents::SignInAction& action);
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> agent_sign_in(
    TabServices& services, std::optional<std::string> session);

}  // namespace trelvin::app::tabs
