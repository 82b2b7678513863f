#pragma once
// The menu-bar item of the desktop edition.
#include <expected>
#include <string>

namespace trelvin::shell {

class App;

// Builds the item "trelvin-main" with its menu, then registers Alt+Space for
// the ask bar (a failure there only warns). Main thread.
std::expected<void, std::string> install_menubar_item(App& app);

}  // namespace trelvin::shell
