#pragma once
// A post of the person: checked, then recorded, dispatched and saved in one
// store transaction, so that either all of it is in channels.json or none.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channels/turn_hooks.hpp"
#include "json/value.hpp"

namespace trelvin::app::channels {

// true: every recipient; a whole number: that many, capped; anything
// else: 0, nothing confirmed.
std::uint32_t read_confirmed(const json::ordered_json& value);

// check_channel_post on the channel with that id.
std::expected<void, std::string> check_post_by_id(ChannelStore& store, const std::string& id,
                                                  std::string_view text, std::uint32_t confirmed,
                                                  std::optional<std::uint32_t> reply_to,
                                                  std::size_t file_count);

ChangeResult<ChannelDeliveries> post_to_channel(ChannelStore& store, const std::string& id,
                                                std::string_view text, std::uint32_t confirmed,
                                                std::optional<std::uint32_t> reply_to,
                                                std::vector<std::string> files, std::int64_t at);

}  // namespace trelvin::app::channels
