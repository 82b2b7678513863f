#pragma once
// The body of the row that gives a window the notices of the run, which the
// person must be told of once: those found before the window loaded, and
// any since ("person-notice" carries each later one).
#include "ipc/command_binding.hpp"

namespace trelvin::desktop {

CommandResult person_notices();

}  // namespace trelvin::desktop
