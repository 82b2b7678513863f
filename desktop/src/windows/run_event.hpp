#pragma once
// Events of the event loop that the application acts on: a request to end,
// which the run-event handler may hold, and the end of the loop itself.
#include <memory>
#include <optional>

#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

// The code with which the application asks to end when it restarts itself.
inline constexpr int kRestartExitCode = 2147483647;

struct RunEvent {
    enum class Kind { ExitRequested, Exit };
    Kind kind = Kind::ExitRequested;
    // The code of an exit request; none when the shell asks on its own.
    std::optional<int> code;
    // Set by the handler to keep the application running.
    bool hold = false;
};

// What the shell offers for ending the application; managed state.
class ExitRequester {
public:
    virtual ~ExitRequester() = default;
    // Main thread only: the run-event handler sees the request first.
    virtual void request_exit(int code) = 0;
};

// Asks the application to end with `code`, from any thread; the request
// reaches the run-event handler on the main thread. Nothing happens when no
// shell runs.
void request_app_exit(const AppHandle& app, int code);

}  // namespace trelvin::desktop
