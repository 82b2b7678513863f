#pragma once
// What a closed tab leaves in the channels, and the part of them a phone is
// shown.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "channels/store.hpp"

namespace trelvin::app::channels {

inline constexpr std::string_view kClosedBeforeAnswer = "Its tab was closed before it answered.";
// What a phone is shown of each channel and of the mention threads.
inline constexpr std::size_t kPhoneMessages = 40;
inline constexpr std::size_t kPhoneThreads = 40;

// Each waiting entry whose tab is not among the open ones (or, never taken,
// whose member no open tab is named) becomes a skipped message. Saves on
// every call; the changed channels in store order.
ChangeResult<std::vector<Channel>> drop_tab_from_channels(ChannelStore& store,
                                                          const std::vector<std::string>& open_ids,
                                                          const std::vector<std::string>& open_names,
                                                          std::int64_t at);

// Copies the caller took, cut to what a phone shows: no archived channel,
// the newest messages of each, the newest threads.
std::pair<std::vector<Channel>, std::vector<MentionThread>> drop_flagged_entries(
    std::vector<Channel> channels, std::vector<MentionThread> threads);

}  // namespace trelvin::app::channels
