#pragma once
// A channel store as a busy workspace fills it: channels of many messages
// of 2 KB each, the person and the agents taking turns.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "channels/store.hpp"

namespace trelvin::bench {

// Message m of each channel is the person's when m % (authors + 1) is 0,
// else the next author's answer.
inline app::channels::ChannelData filled_channels(int channels, int messages,
                                                  const std::vector<std::string>& members,
                                                  const std::vector<std::string>& authors) {
    using app::sessions::TurnKind;
    app::channels::ChannelData data;
    const int round = static_cast<int>(authors.size()) + 1;
    for (int c = 0; c < channels; ++c) {
        app::channels::Channel channel;
        channel.id = fmt::format("c{}", c + 1);
        channel.name = fmt::format("channel-{}", c);
        channel.members = members;
        for (int m = 0; m < messages; ++m) {
            const bool person = m % round == 0;
            app::channels::Turn turn;
            turn.n = static_cast<std::uint32_t>(m + 1);
            turn.who = person ? "you" : authors[static_cast<std::size_t>(m % round - 1)];
            turn.model = person ? "" : "claude";
            turn.at = 1700000000 + m;
            turn.kind = person ? TurnKind::Person : TurnKind::Say;
            turn.text = std::string(2048, static_cast<char>('a' + m % 26));
            channel.turns.push_back(std::move(turn));
        }
        channel.next_n = static_cast<std::uint32_t>(messages + 1);
        data.channels.push_back(std::move(channel));
    }
    return data;
}

}  // namespace trelvin::bench
