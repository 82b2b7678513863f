#include "windows/run_event.hpp"

namespace trelvin::desktop {

void request_app_exit(const AppHandle& app, int code) {
    auto requester = app.state().get<ExitRequester>();
    if (!requester) return;
    // Always through the loop: the caller may be inside a window or dialog
    // callback that must finish before the loop can end.
    app.main_thread().post([requester, code] { requester->request_exit(code); });
}

}  // namespace trelvin::desktop
