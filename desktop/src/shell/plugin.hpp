#pragma once
// A plugin of the window shell: set up when the application is built, in
// the order the builder was given them and before any window opens, and
// told when the event loop has ended. Plugins offer their services to the
// rest of the application as managed state and their commands through the
// plugin command table.
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::shell {

class App;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // A failure stops the build. A plugin may end the process's run here
    // (App::exit): the build then stops and no window opens.
    virtual std::expected<void, std::string> setup(App&) { return {}; }
    // The event loop has ended; main thread.
    virtual void on_exit(App&) {}
};

}  // namespace trelvin::shell
