#pragma once
// Delivering what the discussion rules ask to have said: each message to
// its tab as a "tab-message", a closed participant noticed, the "discussion"
// event, the phones told, and a stall watcher for every hand-over of the
// floor. Also the tasks a tab's turn starts: the floor prompt taken up, and
// the end of a turn that did not speak.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "discussions/record.hpp"
#include "discussions/store.hpp"
#include "discussions/tab_tools.hpp"
#include "events/event_sink.hpp"

namespace trelvin::app::discussions {

inline constexpr std::string_view kDiscussionEvent = "discussion";

void emit_discussion(events::EventSink& events, const Discussion& d);

// The agent program's name ("claude" when none is set), " · " and the
// agent session's "model" when it has one.
boost::asio::awaitable<std::string> tab_agent_label(sessions::Session& tab);

// Called with the discussions lock let go.
boost::asio::awaitable<void> give_floor(TabToolsContext context, Discussion discussion,
                                        std::vector<DiscussionMessage> messages);

// The stall watcher of one hand-over: waits, then stalls the discussion
// when its floor holder has not begun a turn on that prompt. Ends early at
// shutdown.
boost::asio::awaitable<void> watch_discussion_stalls(TabToolsContext context, std::string id,
                                                     std::uint32_t epoch);

// After a tab's turn: the floor holder that did not speak is reminded or
// skipped.
boost::asio::awaitable<void> run_discussion_floor(TabToolsContext context, sessions::SessionPtr tab,
                                                  std::optional<std::string> failure);

// A turn began on a floor prompt of discussion `id`: marks it picked up
// when the tab holds that floor.
boost::asio::awaitable<void> floor_prompt_taken(TabToolsContext context, sessions::SessionPtr tab,
                                                std::string id);

// Saves under the held lock and gives a copy of the record.
boost::asio::awaitable<Discussion> save_and_copy(async::Runtime& runtime, Discussions& discussions,
                                                 const Discussion& d);

}  // namespace trelvin::app::discussions
