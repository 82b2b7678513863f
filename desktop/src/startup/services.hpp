#pragma once
// The services of the subsystems setup reaches, named in one place: a
// subsystem that lands replaces its one line in services.cpp.
#include <memory>

#include "state/services.hpp"

namespace trelvin::desktop {

std::shared_ptr<const app::state::AppServices> app_services();

}  // namespace trelvin::desktop
