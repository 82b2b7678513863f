#pragma once
// The person's side of discussions: the list, speaking into one, stopping
// one, and letting the open ones go on after a restart. The window check
// of speaking and stopping is the desktop's; a paired phone reaches the same
// operations without it.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "discussions/tab_tools.hpp"
#include "json/value.hpp"

namespace trelvin::app::discussions {

// Every discussion in list order, each in its compact form.
boost::asio::awaitable<json::ordered_json> discussions_list(Discussions& discussions);

// A refusal sentence, or none.
boost::asio::awaitable<std::optional<std::string>> person_says_in_discussion(TabToolsContext context,
                                                                             std::string id,
                                                                             std::string text);
boost::asio::awaitable<std::optional<std::string>> stop_discussion(TabToolsContext context, std::string id);

// Gives the open discussions a fresh floor prompt; once per process.
boost::asio::awaitable<void> discussions_resume(TabToolsContext context);

}  // namespace trelvin::app::discussions
