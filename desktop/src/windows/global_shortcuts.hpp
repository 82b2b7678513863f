#pragma once
// Global shortcuts: key combinations that reach the application whatever
// window has the focus. The shell's plugin provides them as managed state.
#include <expected>
#include <string>
#include <string_view>

#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Main thread only. Fails with a clear text when the combination is
    // taken by another program or the display offers no global shortcuts.
    virtual std::expected<void, std::string> register_shortcut(std::string_view shortcut) = 0;
};

// From the main thread: registers `shortcut` ("Alt+Space") through the
// shell's plugin; fails when there is none.
std::expected<void, std::string> register_global_shortcut(const AppHandle& app, std::string_view shortcut);

}  // namespace trelvin::desktop
