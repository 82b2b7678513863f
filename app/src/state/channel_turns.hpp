#pragma once
// The channels as a tab's turn reaches them on the running application.
#include <memory>

#include "tabs/channel_turns.hpp"

namespace trelvin::app::state {
struct AppState;
}

namespace trelvin::app::channels {

// Holds the state weakly: the state owns the turn services that hold this.
std::shared_ptr<tabs::ChannelTurns> app_channel_turns(const std::shared_ptr<state::AppState>& state);

}  // namespace trelvin::app::channels
