#pragma once
// The usage figures of sessions.db for the window: the token totals of one
// stored conversation, the tokens per conversation, provider and model, and
// every turn since a time with the open tab that showed it. They only read,
// through the session manager's store, and hold no lock across a query.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::tabs {

using UsageAnswer = std::expected<json::ordered_json, std::string>;

// {"input","output"}: the conversation's turns, cache reads and writes
// counted as input; the conversation's own counters when its turns hold no
// tokens. An id with neither fails with the database's text.
boost::asio::awaitable<UsageAnswer> session_usage(sessions::SessionsManager& manager, std::int64_t id);

// One entry per stored conversation, provider and model, summed from the
// recorded turns (nothing else keeps tokens per model); by provider, then
// model, newest conversation first.
boost::asio::awaitable<UsageAnswer> usage_breakdown(sessions::SessionsManager& manager);

// The turns started at or after `since_ms`, oldest first. A turn recorded
// without its tab is answered with the open tab that shows its conversation.
boost::asio::awaitable<UsageAnswer> turn_stats(sessions::SessionsManager& manager, std::int64_t since_ms);

}  // namespace trelvin::app::tabs
