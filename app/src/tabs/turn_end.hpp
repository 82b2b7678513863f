#pragma once
// How a tab's turn ended, as the work that follows a turn is told it.
#include <cstdint>
#include <string>
#include <utility>

namespace trelvin::app::tabs {

struct TurnEnd {
    // Failed: the turn ended with an error (its text). Ended: without one,
    // and the tab is not back to idle. Cancelled: stopped, the tab idle again.
    enum class Kind : std::uint8_t { Failed, Ended, Cancelled };
    Kind kind = Kind::Ended;
    std::string failure;

    static TurnEnd failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    static TurnEnd ended() { return {Kind::Ended, {}}; }
    static TurnEnd cancelled() { return {Kind::Cancelled, {}}; }
    bool operator==(const TurnEnd&) const = default;
};

}  // namespace trelvin::app::tabs
