/*
 * Passes each usage query to the library function of the same name and returns its result
 * unchanged; the by-value sessions handle stays in the coroutine frame while the query is awaited.
 */
#include "commands/usage_bodies.hpp"

#include "tabs/usage_stats.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> session_usage(UsageSessions sessions, std::int64_t id) {
    co_return co_await app::tabs::session_usage(*sessions, id);
}

boost::asio::awaitable<CommandResult> usage_breakdown(UsageSessions sessions) {
    co_return co_await app::tabs::usage_breakdown(*sessions);
}

boost::asio::awaitable<CommandResult> turn_stats(UsageSessions sessions, std::int64_t since_ms) {
    co_return co_await app::tabs::turn_stats(*sessions, since_ms);
}

}  // namespace trelvin::desktop
