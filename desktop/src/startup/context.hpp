#pragma once
// The application context: the immutable description of the application that
// the window shell needs before it can open a window. Built once at start
// from data held in the program; nothing in it is read from disk.
#include <optional>
#include <string>

#include "assets/table.hpp"
#include "ipc/permissions.hpp"
#include "startup/builtin_config.hpp"
#include "util/semver.hpp"
#include "windows/window_icon.hpp"

namespace trelvin::desktop {

struct PackageInfo {
    std::string name{};
    util::SemVer version{};
    std::string authors{};
    std::string description{};
    std::string package_name{};
};

struct AppContext {
    BuiltinConfig config{};
    const AssetTable* assets = nullptr;  // read-only data of the program
    WindowIcon default_window_icon{};
    std::optional<WindowIcon> app_icon{};   // none
    std::optional<WindowIcon> tray_icon{};  // none: the menu-bar item brings its own
    PackageInfo package_info{};
    // Which window may call which shell-plugin command; fixed for the process.
    PermissionAuthority permissions{};
    Pattern pattern = Pattern::Brownfield;
};

// Runs on the context builder thread. Throws std::runtime_error when one of
// the built-in literals or the access grant is rejected.
AppContext build_app_context(const AssetTable& assets);

}  // namespace trelvin::desktop
