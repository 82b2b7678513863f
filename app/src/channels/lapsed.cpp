/*
 * Settles waiting entries whose prompt will bring no answer: they are marked interrupted or, when
 * only read along, recorded as a pass. One path sweeps all channels for a given turn within a
 * single transaction. The other finds the entry by its tag under a read and leaves the change
 * itself to the functions that handle ordinary answers.
 */
#include "channels/lapsed.hpp"

#include <mutex>
#include <optional>

#include "channels/answers.hpp"

namespace trelvin::app::channels {

ChangeResult<std::vector<Channel>> interrupt_stale_waits(ChannelStore& store, const std::string& tab,
                                                         std::uint64_t turn) {
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<std::vector<Channel>> {
        // The one place `bound_items` nests inside the data lock.
        std::optional<std::string> current;
        {
            std::lock_guard lock(store.bound_items_mutex);
            if (auto it = store.bound_items.find(tab); it != store.bound_items.end()) current = it->second;
        }
        std::vector<Channel> changed;
        // A bound_turn of 0 means bound to no turn, as set below, so a sweep for 0 could interrupt
        // entries that no turn holds.
        if (turn == 0) return changed;
        for (Channel& channel : data.channels) {
            bool found = false;
            for (Wait& wait : channel.waiting)
                if (wait.bound_turn == turn && wait.tab == tab && !wait.interrupted &&
                    (!current || wait.tag != *current)) {
                    wait.interrupted = true;
                    wait.bound_turn = 0;
                    found = true;
                }
            if (!found) continue;
            // Tidied before copying, so the caller gets the channel as it is stored.
            tidy_channel(channel);
            changed.push_back(channel);
        }
        return changed;
    });
}

MaybeUpdate drop_channel_wait(ChannelStore& store, std::string_view tag, std::int64_t now) {
    struct Found {
        bool open = false;
        std::string tab;
        std::uint64_t turn = 0;
    };
    // The fields are copied out because a pointer to the entry must not outlive the read.
    auto found = store.read_data([&](const ChannelData& data) -> std::optional<Found> {
        for (const Channel& channel : data.channels)
            for (const Wait& wait : channel.waiting)
                if (wait.tag == tag) return Found{wait.open, wait.tab, wait.bound_turn};
        return std::nullopt;
    });
    // An unknown tag is a success with an empty update, not an error.
    if (!found) return std::optional<ChannelUpdate>();
    if (found->open) return record_tab_answer(store, tag, "", "", "(pass)", false, now);
    return interrupt_channel_item(store, tag, found->tab, found->turn);
}

}  // namespace trelvin::app::channels
