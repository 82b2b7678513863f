#pragma once
// A window manager (openbox) on a test's private X server: focus, stacking
// and the close button behave as on a desktop.
#include <expected>
#include <memory>
#include <string>

#include "process/child.hpp"

namespace trelvin::testing {

class WindowManager {
public:
    // Waits until the manager has taken the display.
    static std::expected<std::unique_ptr<WindowManager>, std::string> start(const std::string& display);

private:
    explicit WindowManager(process::Child child) : child_(std::move(child)) {}
    process::Child child_;
};

}  // namespace trelvin::testing
