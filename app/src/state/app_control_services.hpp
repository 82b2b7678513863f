#pragma once
// The app-control tools' services as the running application fills them.
#include <memory>

#include "app_control/services.hpp"

namespace trelvin::app::state {

struct AppState;

// Filled from the state's parts once they are all made, sharing their
// handles; desktop notifications through the state's services.
std::shared_ptr<app_control::AppControlServices> app_control_services(const AppState& state);

}  // namespace trelvin::app::state
