#pragma once
// A window manager (openbox) on a test's private X server: focus, stacking
// and the close button behave as on a desktop.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "process/child.hpp"

namespace trelvin::testing {

class WindowManager {
public:
    // Waits until the manager has taken the display.
    static std::expected<std::unique_ptr<WindowManager>, std::string> start(const std::string& display);

    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    WindowManager(process::Child child, std::filesystem::path config)
        : child_(std::move(child)), config_(std::move(config)) {}
    process::Child child_;
    std::filesystem::path config_;
};

}  // namespace trelvin::testing
