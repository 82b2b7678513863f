/*
 * Runs openbox on a given X display and returns once it manages that display. start() writes a
 * private configuration, spawns the process and then polls the root window until the manager's
 * mark appears, the process ends or 30 seconds pass. The configuration file lives as long as the
 * WindowManager, or is removed when starting fails after the spawn.
 */
#include "support/window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace trelvin::testing {
namespace {

// A manager that follows the desktop conventions names its check window on
// the root window once it runs.
bool manager_present(const std::string& display) {
    // Each check opens and closes its own connection, so a display that cannot be reached yet just
    // counts as having no manager.
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    // True means the atom is looked up but not created; None shows that no client has named it so
    // far.
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    bool present = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                               &after, &data) == Success) {
            // A missing property is also reported as Success, but with 0 items, so the count
            // decides.
            present = items == 1;
            if (data != nullptr) XFree(data);
        }
    }
    XCloseDisplay(x);
    return present;
}

}  // namespace

std::expected<std::unique_ptr<WindowManager>, std::string> WindowManager::start(const std::string& display) {
    // Openbox's own default bindings take Alt+Space (its window menu), which
    // the application registers itself: run it with no key bindings.
    auto config = std::filesystem::temp_directory_path() /
                  ("trelvin-openbox-" + std::to_string(::getpid()) + "-" + display.substr(1) + ".xml");
    {
        std::ofstream out(config);
        out << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
               "<keyboard></keyboard><mouse></mouse></openbox_config>\n";
        if (!out) return std::unexpected("cannot write " + config.string());
    }
    process::Command cmd;
    cmd.program = "openbox";
    cmd.args = {"--sm-disable", "--config-file", config.string()};
    cmd.env = process::Environment::current();
    cmd.env.set("DISPLAY", display);
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::null();
    auto child = process::Child::spawn(cmd);
    auto drop_config = [&config] {
        std::error_code ignored;
        std::filesystem::remove(config, ignored);
    };
    if (!child) {
        drop_config();
        return std::unexpected("cannot start openbox: " + child.error().message());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!manager_present(display)) {
        // An error from try_wait() counts as still running, which leaves the deadline to end the
        // loop.
        if (child->try_wait().value_or(std::nullopt)) {
            drop_config();
            return std::unexpected(std::string("openbox ended at start"));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            drop_config();
            return std::unexpected(std::string("openbox did not take the display"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Openbox may read it after it has taken the display: kept until the
    // manager ends.
    return std::unique_ptr<WindowManager>(new WindowManager(std::move(*child), std::move(config)));
}

WindowManager::~WindowManager() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove(config_, ignored);
}

}  // namespace trelvin::testing
