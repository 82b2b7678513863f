#pragma once
// Start-up of the application, after the password-helper check: the context
// built on a thread of its own, the process settings, then the window shell
// and its event loop. Compiled into the executable only.
#include <string>
#include <vector>

#include "startup/context.hpp"

namespace trelvin::desktop {

// Builds the context and runs the application; returns the exit status
// (101 when the context cannot be built).
int app_main(int argc, char** argv);

// Start-up once the context exists: requires a display (else status 1),
// settles SHELL and the open-file limit, builds the shell (status 101 when
// that fails) and runs its event loop until the application exits.
// `start_links` are the links the program was started with.
int run_app(AppContext ctx, std::vector<std::string> start_links = {});

}  // namespace trelvin::desktop
