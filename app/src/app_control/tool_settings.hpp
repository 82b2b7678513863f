#pragma once
// The waits and places of the app_control tool that tests shorten.
#include <chrono>
#include <filesystem>
#include <optional>

namespace trelvin::app::app_control {

struct ToolSettings {
    // open_folder's looks for the new tab: about five seconds in all.
    int tab_polls = 50;
    std::chrono::milliseconds tab_poll_interval{100};
    // The home clone puts "Projects" under; none: HOME.
    std::optional<std::filesystem::path> clone_home;
    // How long `commands` waits for the window's part.
    std::chrono::milliseconds describe_limit{std::chrono::seconds(5)};
};

}  // namespace trelvin::app::app_control
