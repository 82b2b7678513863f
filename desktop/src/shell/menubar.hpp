#pragma once
// The menu-bar item of the desktop edition.
#include <expected>
#include <string>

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

}  // namespace trelvin::shell
