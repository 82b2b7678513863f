#pragma once
// The agent hosts' neighbours in the running application: the shell deny
// rules of the configuration in force (a reload counts from the next call),
// and an answer no prompt started finished as a late reply. The channel
// operations go to the channels' service.
#include <memory>

#include "sessions/host_neighbours.hpp"

namespace trelvin::app::state {

struct AppState;
class ConfigInForce;

// Holds the state weakly: the state owns the hosts that hold this.
std::shared_ptr<sessions::HostNeighbours> app_host_neighbours(
    std::shared_ptr<const ConfigInForce> config, std::weak_ptr<AppState> state,
    std::shared_ptr<sessions::ChannelAnswers> channels);

}  // namespace trelvin::app::state
