#pragma once
// An agent's new name followed through the channel store: members, the
// authors of agents' messages, waiting entries and mention threads. Texts
// keep the old name. Blocking; the caller holds the delivery lock and the
// tab's write lock, in that order.
#include <string>
#include <string_view>
#include <vector>

#include "channels/store.hpp"

namespace trelvin::app::channels {

struct RenamedRecords {
    std::vector<Channel> channels;
    std::vector<MentionThread> threads;
};

// Refused when another name in the store is the new one in another case;
// the same name byte for byte changes and saves nothing.
ChangeResult<RenamedRecords> rename_in_channels(ChannelStore& store, std::string_view old_name,
                                                std::string_view new_name);

}  // namespace trelvin::app::channels
