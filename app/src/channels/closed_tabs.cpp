/*
 * Turns waits that no open tab can answer any more into skipped messages, in one store
 * transaction, and cuts channel and thread lists down for phones. The first works on the stored
 * channels and returns copies of those it changed; the second touches only the copies it is given.
 */
#include "channels/closed_tabs.hpp"

#include <algorithm>

#include "channels/addressing.hpp"

namespace trelvin::app::channels {

namespace {

bool among(const std::vector<std::string>& list, const std::string& value) {
    return std::ranges::find(list, value) != list.end();
}

// The oldest items stand at the front: 45 items with a count of 40 lose the first 5. Without the
// size test a shorter list would give an iterator before begin().
template <typename T>
void keep_newest(std::vector<T>& items, std::size_t count) {
    if (items.size() > count) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(count));
}

}  // namespace

ChangeResult<std::vector<Channel>> drop_tab_from_channels(ChannelStore& store,
                                                          const std::vector<std::string>& open_ids,
                                                          const std::vector<std::string>& open_names,
                                                          std::int64_t at) {
    return store.transact(Wake::No, [&](ChannelData& data) -> ChangeResult<std::vector<Channel>> {
        std::vector<Channel> changed;
        for (Channel& channel : data.channels) {
            std::vector<Wait> kept;
            std::vector<Wait> gone;
            for (Wait& wait : channel.waiting) {
                const bool open = wait.tab.empty() ? among(open_names, wait.to) : among(open_ids, wait.tab);
                (open ? kept : gone).push_back(std::move(wait));
            }
            // Put back before the early continue, because the loop above moved every entry out of
            // the list.
            channel.waiting = std::move(kept);
            if (gone.empty()) continue;
            for (const Wait& wait : gone)
                append_channel_message(channel, wait.to, "", sessions::TurnKind::Skipped,
                                       std::string(kClosedBeforeAnswer), at);
            // Tidied before the copy, so that the caller gets the channel in its tidied state.
            tidy_channel(channel);
            changed.push_back(channel);
        }
        return changed;
    });
}

std::pair<std::vector<Channel>, std::vector<MentionThread>> drop_flagged_entries(
    std::vector<Channel> channels, std::vector<MentionThread> threads) {
    std::erase_if(channels, [](const Channel& channel) { return channel.archived; });
    for (Channel& channel : channels) keep_newest(channel.turns, kPhoneMessages);
    keep_newest(threads, kPhoneThreads);
    return {std::move(channels), std::move(threads)};
}

}  // namespace trelvin::app::channels
