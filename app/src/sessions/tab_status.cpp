/*
 * Looks up a tab state's JSON word, with the enum value as index.
 */
#include "sessions/tab_status.hpp"

#include <array>

namespace trelvin::app::sessions {

std::string_view status_word(TabStatus status) {
    // Must keep the order of TabStatus: Blocked is 2, hence "blocked".
    static constexpr std::array<std::string_view, 5> kWords = {"idle", "working", "blocked", "done",
                                                               "failed"};
    return kWords[static_cast<std::size_t>(status)];
}

}  // namespace trelvin::app::sessions
