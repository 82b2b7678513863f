#pragma once
// Stopping one sub-agent run from the window: the turn of the tab that
// started it is stopped, which ends every run of that tab.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "tabs/services.hpp"

namespace trelvin::app::tabs {

// "That subagent is no longer running." for an ended or unknown run; the
// stop's own failure text otherwise.
boost::asio::awaitable<std::expected<void, std::string>> stop_subagent(TabServices& services, std::string id);

}  // namespace trelvin::app::tabs
