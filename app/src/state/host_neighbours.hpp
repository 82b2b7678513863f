#pragma once
// The agent hosts' neighbours in the running application: the shell deny
// rules of the configuration in force (a reload counts from the next call),
// an answer no prompt started finished as a late reply, and the channel
// answers of the Task tool on the state's channels.
#include <memory>

#include "sessions/host_neighbours.hpp"

namespace trelvin::app::sessions {
class ConfigInForce;
}

namespace trelvin::app::state {

struct AppState;
using sessions::ConfigInForce;

// Holds the state weakly: the state owns the hosts that hold this.
std::shared_ptr<sessions::HostNeighbours> app_host_neighbours(std::shared_ptr<const ConfigInForce> config,
                                                              std::weak_ptr<AppState> state);

}  // namespace trelvin::app::state
