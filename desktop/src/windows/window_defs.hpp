#pragma once
// The four windows the application opens at run time, each on a route of
// the embedded front-end, and where the pet sits on the screen.
#include <optional>
#include <string_view>

#include "startup/builtin_config.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kQuickWindowLabel = "quick";
inline constexpr std::string_view kCaptureWindowLabel = "capture";
inline constexpr std::string_view kOfficeWindowLabel = "office";
inline constexpr std::string_view kPetWindowLabel = "pet";

// The ask bar's one-line size, to which it returns whenever it is put away.
inline constexpr double kAskBarWidth = 640;
inline constexpr double kAskBarMinHeight = 96;
inline constexpr double kAskBarMaxHeight = 420;

inline constexpr double kPetSize = 340;
// The pet's distance from the right and the bottom edge of the monitor.
inline constexpr double kPetRightMargin = 24;
inline constexpr double kPetBottomMargin = 64;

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
