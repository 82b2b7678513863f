#pragma once
// Recording a tab's answer where its question came from: as a mention
// thread's answer, or as a channel message that may wake the members it
// tags; a pass to a member that was only reading along counts quietly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channels/turn_hooks.hpp"

namespace trelvin::app::channels {

inline constexpr std::string_view kSilentAnswer = "(It ended its turn without saying anything.)";

// An answer that says nothing: empty, or "(pass)" bare, in backquotes or
// in double asterisks, in any ASCII case. A failed answer never is.
bool is_pass(std::string_view trimmed, bool failed);

// `name` may be empty: the message is then posted under the entry's `to`.
MaybeUpdate record_tab_answer(ChannelStore& store, std::string_view tag, std::string_view name,
                              std::string_view label, std::string_view text, bool failed, std::int64_t now);

// "#name: body" when the channel's last message, a "say" of `name`,
// replies to the person or writes "@you".
std::optional<std::string> answer_push_text(const Channel& channel, std::string_view name);

}  // namespace trelvin::app::channels
