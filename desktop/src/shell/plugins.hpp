#pragma once
// The shell's plugins, registered by start-up in this order: single
// instance, deep links, opener, dialogs, notifications, updater, process,
// global shortcuts, then the shell's own: the window host, which lets the
// application's own code and the pages drive the windows, and the plugins
// for the app, paths, images, menus and the menu bar.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace trelvin::shell {

class App;

// A second start of the program hands its arguments (after the program's
// name) to the running one, which calls this on the main thread; the second
// process then ends with status 0 before opening any window.
using SecondStartHandler = std::function<void(App&, const std::vector<std::string>& args)>;
std::unique_ptr<Plugin> single_instance_plugin(SecondStartHandler on_second_start);

// Claims the configured link schemes for the application.
std::unique_ptr<Plugin> deep_link_plugin();
// The arguments of a second start: when the only one is a link of a
// configured scheme, it arrives as an opened link.
void open_links_of_second_start(App& app, const std::vector<std::string>& args);

std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<Plugin> process_plugin();

// Every event of every registered shortcut goes to the one handler.
struct ShortcutEvent {
    std::string shortcut;  // as registered, "Alt+Space"
    bool alt = false, control = false, shift = false, super = false;
    std::string key;      // "Space"
    bool pressed = true;  // false for the release
};
using ShortcutHandler = std::function<void(App&, const ShortcutEvent&)>;
std::unique_ptr<Plugin> global_shortcut_plugin(ShortcutHandler handler);

// Makes the windows reachable from the application's own code, and from the
// pages through the window and webview plugins.
std::unique_ptr<Plugin> window_host_plugin();
// The app, path, image, menu and tray plugins.
std::unique_ptr<Plugin> core_plugin();

}  // namespace trelvin::shell
