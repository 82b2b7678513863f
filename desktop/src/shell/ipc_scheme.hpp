#pragma once
// The ipc scheme: each request of a page is read into an invocation (its
// command, arguments, origin and calling window), checked and routed on the
// main thread, and answered once, on the main thread, whichever thread the
// command answered from.
#include "shell/scheme.hpp"

namespace trelvin::shell {

class App;

void serve_ipc(App& app, SchemeRequest request);

}  // namespace trelvin::shell
