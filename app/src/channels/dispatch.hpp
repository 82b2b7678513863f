#pragma once
// Dispatching a message that stands in a channel: a waiting entry with a
// fresh tag and a prompt for each recipient, and the agent turns one
// message of the person may set off, counted per root and capped. Works on
// one channel under the store's lock; saves nothing and tells no tab.
#include <cstdint>
#include <string_view>
#include <vector>

#include "channels/turn_hooks.hpp"

namespace trelvin::app::channels {

// The agent turns one message of the person may set off in all.
inline constexpr std::uint8_t kTurnsPerRoot = 6;
// An answer to an entry this many hops down wakes nobody.
inline constexpr std::uint8_t kMaxHops = 3;

// `seq` is the store's message counter, advanced once per delivery;
// `limit` the most deliveries to make.
std::vector<Delivery> dispatch_channel_message(Channel& channel, std::uint64_t& seq, std::string_view from,
                                               std::string_view text, std::uint8_t hops, std::uint64_t root,
                                               std::int64_t at, std::uint64_t limit);

}  // namespace trelvin::app::channels
