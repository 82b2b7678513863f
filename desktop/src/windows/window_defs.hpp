#pragma once
// The four windows the application opens at run time, each on a route of
// the embedded front-end, and where the pet sits on the screen.
#include <optional>
#include <string_view>

#include "startup/builtin_config.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view quick_window_label = "quick";
inline constexpr std::string_view capture_window_label = "capture";
inline constexpr std::string_view office_window_label = "office";
inline constexpr std::string_view pet_window_label = "pet";

// The ask bar's one-line size, to which it returns whenever it is put away.
inline constexpr double ask_bar_width = 640;
inline constexpr double ask_bar_min_height = 96;
inline constexpr double ask_bar_max_height = 420;

inline constexpr double pet_size = 340;
// The pet's distance from the right and the bottom edge of the monitor.
inline constexpr double pet_right_margin = 24;
inline constexpr double pet_bottom_margin = 64;

struct LogicalPosition {
    double x = 0, y = 0;
};

WindowDef ask_bar_def();
WindowDef capture_bar_def();
WindowDef office_def();
// Placed at `position`, or where the window manager chooses.
WindowDef pet_def(std::optional<LogicalPosition> position);

// The pet's outer position in the bottom-right corner of `monitor`, which
// need not sit at the origin of the screen; none without a monitor.
std::optional<LogicalPosition> pet_position(const std::optional<Monitor>& monitor);

}  // namespace trelvin::desktop
