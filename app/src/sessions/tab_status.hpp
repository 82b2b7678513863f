#pragma once
// A tab's run state, in the order of its values.
#include <cstdint>
#include <string_view>

namespace trelvin::app::sessions {

enum class TabStatus : std::uint8_t { Idle, Working, Blocked, Done, Failed };

// The JSON word: the value's name in lower case ("idle" … "failed").
std::string_view status_word(TabStatus status);

// Working, or waiting for an approval: quitting would stop it.
constexpr bool is_busy(TabStatus status) {
    return status == TabStatus::Working || status == TabStatus::Blocked;
}

}  // namespace trelvin::app::sessions
