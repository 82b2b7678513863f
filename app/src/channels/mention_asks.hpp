#pragma once
// The person's mentions on the running application: asking tabs from
// another tab's chat, asking again, and marking answers seen.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "channels/commands.hpp"

namespace trelvin::app::channels {

// The new threads, in the order of the tagged names. The names are read
// and the threads recorded under the delivery lock, so no rename or
// delivery comes between.
boost::asio::awaitable<CommandAnswer> ask_tab_from_mention(ServicesPtr services, std::string tab,
                                                           std::string text, bool confirmed);
// Null; a thread or waiting entry with the tag is delivered again.
boost::asio::awaitable<CommandAnswer> reask_mention(ServicesPtr services, std::string tag);
// Null; the phones are not told.
boost::asio::awaitable<CommandAnswer> mentions_seen(ServicesPtr services, std::string from,
                                                    std::vector<std::string> tags);

}  // namespace trelvin::app::channels
