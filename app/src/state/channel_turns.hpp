#pragma once
// The channels as a tab's turn reaches them on the running application, and
// what the channels ask of the layers above them.
#include <memory>

#include "channels/services.hpp"
#include "tabs/channel_turns.hpp"

namespace trelvin::app::state {

// Holds the channel services weakly: the state owns the turn services that
// hold this.
std::shared_ptr<tabs::ChannelTurns> app_channel_turns(const channels::ServicesPtr& services);

// The tabs' agent labels as the discussions sign their turns.
std::shared_ptr<channels::ChannelHost> app_channel_host();

}  // namespace trelvin::app::state
