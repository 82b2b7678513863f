#pragma once
// Whether a turn runs in a tab now.
#include <mutex>

#include "sessions/session.hpp"

namespace trelvin::app::sessions {

// A turn holds the tab's gate from its admission until its answer is in.
inline bool turn_running(Session& tab) {
    std::lock_guard lock(tab.gate_mutex);
    return tab.gate.holders > 0;
}

}  // namespace trelvin::app::sessions
