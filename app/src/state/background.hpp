#pragma once
// The start-up background tasks that belong to start-up itself, and the
// events that relay clients and paired phones hear. Setup spawns every task
// and never waits for one; their order of start is not one of completion.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <memory>
#include <string_view>

#include "events/event_sink.hpp"
#include "state/app_state.hpp"

namespace trelvin::app::state {

// The UI events forwarded to relay clients and paired phones, in the order
// their listeners are registered.
inline constexpr std::array<std::string_view, 19> kForwardedEvents{
    "agent-event",      "session-event",     "approval-request", "approval-held",  "approval-resolved",
    "question-request", "question-resolved", "task-event",       "subagent-event", "checkpoint-event",
    "background",       "connection-states", "write-landed",     "persist-error",  "term-output",
    "term-exit",        "manager",           "mention",          "channel"};

// "connection-states", without a payload, after changes of the database
// connections' states: changes that come while an event goes out make one
// more event, never one per change. Runs until `shutdown` is cancelled.
boost::asio::awaitable<void> watch_connection_states(std::shared_ptr<events::EventSink> events,
                                                     std::shared_ptr<CancelToken> shutdown);

// The configured MCP servers, connected with the configuration in force.
boost::asio::awaitable<void> connect_mcp_servers_at_start(std::shared_ptr<AppState> state);

// The channel-files clean-up, on the pool for blocking work.
boost::asio::awaitable<void> clean_up_channel_files_at_start(std::shared_ptr<AppState> state);

}  // namespace trelvin::app::state
