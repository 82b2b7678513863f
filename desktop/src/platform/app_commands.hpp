#pragma once
// The app plugin: who the application is, for the pages.
#include <string>

#include "ipc/command_table.hpp"

namespace trelvin::desktop {

// Managed state, from the built-in configuration.
struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// version, name, identifier; bundle_type ("appimage" when the program runs
// from an AppImage, else null: a package manager's install does not say
// which); supports_multiple_windows; shell_version (the window shell is part
// of the program, so it is the program's version); register_listener and
// remove_listener, whose application events (a phone's back button) do not
// exist here.
CommandTable app_command_table();

}  // namespace trelvin::desktop
