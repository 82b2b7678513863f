#pragma once
// The menu-bar item of the desktop edition.
#include <expected>
#include <functional>
#include <string>

#include "ipc/app_handle.hpp"

namespace trelvin::shell {

class App;

// The built-in picture written where the menu bar reads it; its path.
std::expected<std::string, std::string> menubar_picture_file();

// Offers the menu-bar icons to the application's own code (the office's
// status line), in every edition. Main thread.
void provide_menubar(App& app);

// Builds the item "trelvin-main" with its menu, then registers Alt+Space for
// the ask bar (a failure there only warns). Main thread.
std::expected<void, std::string> install_menubar_item(App& app);

// Whether the item "trelvin-main" shows: it was installed, and a menu bar
// (a StatusNotifier host) is registered with the watcher on the session
// bus. Asked without waiting; `answer` runs later on the main thread, with
// false when the bus gives no answer within its bound. Main thread.
void ask_menubar_shown(const desktop::AppHandle& app, std::function<void(bool)> answer);

}  // namespace trelvin::shell
