#pragma once
// Waiting entries left without an answer: those a bound turn left behind,
// found by the check after it ends, and those whose prompt the window
// dropped before sending it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "channels/turn_hooks.hpp"

namespace trelvin::app::channels {

// Interrupts the entries of `tab` still bound to `turn` that are not the
// item the tab's newest turn answers. Saves in every case.
ChangeResult<std::vector<Channel>> interrupt_stale_waits(ChannelStore& store, const std::string& tab,
                                                         std::uint64_t turn);

// A dropped prompt: an entry that was only read along counts as a pass,
// any other becomes interrupted. A tag naming no entry changes nothing.
MaybeUpdate drop_channel_wait(ChannelStore& store, std::string_view tag, std::int64_t now);

}  // namespace trelvin::app::channels
