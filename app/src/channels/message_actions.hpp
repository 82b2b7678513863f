#pragma once
// The person's acts on one message: pinning, the six reactions, editing
// and removing their own messages with the message's files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channels/store.hpp"

namespace trelvin::app::channels {

// Exactly these code-point sequences; the heart only with its emoji
// presentation selector.
inline constexpr std::array<std::string_view, 6> kReactions = {"\U0001F44D", "\u2764\uFE0F", "\U0001F604",
                                                               "\U0001F389", "\U0001F440",   "\u2705"};

// "pin", "react", "edit" or "remove" on message `n`, in one store
// transaction; a removed message's files are deleted after the save.
ChangeResult<Channel> apply_channel_act(ChannelStore& store, const std::string& id, std::uint32_t n,
                                        std::string_view act, const std::optional<std::string>& value);

}  // namespace trelvin::app::channels
