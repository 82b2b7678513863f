/*
 * Looks up the managed GlobalShortcuts at each call and hands the combination over, passing its
 * error back unchanged.
 */
#include "windows/global_shortcuts.hpp"

namespace trelvin::desktop {

std::expected<void, std::string> register_global_shortcut(const AppHandle& app, std::string_view shortcut) {
    auto shortcuts = app.state().get<GlobalShortcuts>();
    if (!shortcuts) return std::unexpected(std::string("global shortcuts are not available"));
    return shortcuts->register_shortcut(shortcut);
}

}  // namespace trelvin::desktop
