#pragma once
// Process start-up, the part that comes before any window.
#include <optional>

namespace trelvin::desktop {

// When TRELVIN_ASKPASS is present (any value, empty included) this process
// was started by ssh as its password helper: it prints the answer to the
// prompt in argv[1] and a line feed, and the entry point ends with the
// status returned. Nothing else happens first: no display, no window.
// None when the process is the application.
std::optional<int> run_askpass_if_requested(int argc, char** argv);

}  // namespace trelvin::desktop
