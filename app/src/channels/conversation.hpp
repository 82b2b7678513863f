#pragma once
// The channels' conversation with the tabs on the running application:
// prompts handed to the members' tabs, answers recorded when turns end,
// the person's posts and dropped prompts, and the background retries and
// checks. Every store change runs on the blocking pool, and its events
// follow its transaction; no store lock is held across a wait.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/commands.hpp"
#include "channels/turn_hooks.hpp"
#include "channels/uploads.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::channels {

inline constexpr std::string_view kTabClosedAnswer = "Its tab is closed: not asked.";

// Whole seconds since the Unix epoch.
std::int64_t now_seconds();

// Each prompt to its member's tab, the item claimed for it; a member
// without a tab is answered as failed at once.
boost::asio::awaitable<void> deliver_to_tab(ServicesPtr services, std::vector<Delivery> deliveries);
boost::asio::awaitable<void> publish_channel_update(ServicesPtr services, ChannelUpdate update);

// A tab's answer to `tag` (none: nothing to do); with `error` the turn
// failed.
boost::asio::awaitable<void> post_turn_answer_to_channel(ServicesPtr services, sessions::SessionPtr tab,
                                                         std::optional<std::string> tag, std::string text,
                                                         std::optional<std::string> error);

// The item of the prompt's header starts now: its interrupted mark goes.
boost::asio::awaitable<void> mark_channel_ask_started(ServicesPtr services, std::string prompt);
// The item goes back as interrupted.
boost::asio::awaitable<void> release_channel_ask(ServicesPtr services, std::string tag, std::string tab,
                                                 std::uint64_t turn);
// Starts the delayed look for what the bound turn left behind.
void spawn_channel_update(ServicesPtr services, std::string tab, std::uint64_t turn);

// Null when the post can go as it is; else the check's sentence.
boost::asio::awaitable<CommandAnswer> channel_check(ServicesPtr services, std::string id, std::string text,
                                                    json::ordered_json confirmed,
                                                    std::optional<std::uint32_t> reply_to, std::size_t files);
boost::asio::awaitable<CommandAnswer> channel_post(ServicesPtr services, std::string id, std::string text,
                                                   json::ordered_json confirmed,
                                                   std::optional<std::uint32_t> reply_to,
                                                   std::vector<Attachment> files);
boost::asio::awaitable<CommandAnswer> channel_dropped(ServicesPtr services, std::string tag);

}  // namespace trelvin::app::channels
