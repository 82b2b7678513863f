#pragma once
// The prompt a channel message becomes in a member's tab: the header the
// turn hooks read the tag back from, how to answer in a channel, and the
// context the member needs to answer without reading the whole channel.
#include <cstdint>
#include <string>
#include <string_view>

#include "channels/store.hpp"

namespace trelvin::app::channels {

// `asked_in` is the number of the message the prompt asks about (at
// dispatch the channel's last; for an entry asked again, its `asked_in`):
// its reply target, its files and what was said before it. `text` is it as
// recorded, `indirect` the recipient's flag.
std::string channel_prompt_text(const Channel& channel, std::uint32_t asked_in, std::string_view tag,
                                std::string_view recipient, std::string_view from, std::string_view text,
                                bool indirect);

}  // namespace trelvin::app::channels
