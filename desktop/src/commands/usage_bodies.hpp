#pragma once
// The bodies of the usage rows: token totals, tokens per model and turn
// statistics, read from sessions.db through the managed session manager.
#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "ipc/command_binding.hpp"
#include "sessions/manager.hpp"

namespace trelvin::desktop {

using UsageSessions = Managed<app::sessions::SessionsManager>;

boost::asio::awaitable<CommandResult> session_usage(UsageSessions sessions, std::int64_t id);
boost::asio::awaitable<CommandResult> usage_breakdown(UsageSessions sessions);
boost::asio::awaitable<CommandResult> turn_stats(UsageSessions sessions, std::int64_t since_ms);

}  // namespace trelvin::desktop
