#pragma once
// The services of the subsystems setup reaches, named in one place: a
// subsystem that lands replaces its one line in services.cpp.
#include <memory>

#include "ipc/app_handle.hpp"
#include "state/services.hpp"

namespace trelvin::desktop {

// `app` reaches the window's services (notifications) at the time of each
// call.
std::shared_ptr<const app::state::AppServices> app_services(const AppHandle& app);

}  // namespace trelvin::desktop
