/*
 * Answers a page's questions about the application, either from the managed AppInfo or from fixed
 * values. Each handler is a plain synchronous function, and one compile-time table binds it to its
 * command name. app_command_table hands that table out for registration.
 */
#include "platform/app_commands.hpp"

#include <cstdlib>

#include "ipc/dispatcher.hpp"

namespace trelvin::desktop {
namespace {

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;

CommandResult version(Managed<AppInfo> info) { return info->version; }
CommandResult name(Managed<AppInfo> info) { return info->name; }
CommandResult identifier(Managed<AppInfo> info) { return info->identifier; }
CommandResult shell_version(Managed<AppInfo> info) { return info->version; }
CommandResult supports_multiple_windows() { return true; }

CommandResult bundle_type() {
    // A variable that is set but empty counts as unset, so the page then gets null, as it does
    // outside an AppImage.
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage != nullptr && appimage[0] != '\0') return "appimage";
    return nullptr;
}

CommandResult register_listener() { return refuse_here("plugin:app|register_listener"); }
CommandResult remove_listener() { return refuse_here("plugin:app|remove_listener"); }

constexpr StaticCommandTable app_plugin{std::array{
    command<body<&version>>("version", sync, none),
    command<body<&name>>("name", sync, none),
    command<body<&identifier>>("identifier", sync, none),
    command<body<&shell_version>>("shell_version", sync, none),
    command<body<&supports_multiple_windows>>("supports_multiple_windows", sync, none),
    command<body<&bundle_type>>("bundle_type", sync, none),
    command<body<&register_listener>>("register_listener", sync, none),
    command<body<&remove_listener>>("remove_listener", sync, none),
}};

}  // namespace

CommandTable app_command_table() {
    // As a static constexpr the table is a compile-time constant, so a call does no set-up work.
    static constexpr CommandTable table = app_plugin.table();
    return table;
}

}  // namespace trelvin::desktop
