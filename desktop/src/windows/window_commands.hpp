#pragma once
// The window plugin's 34 commands and the webview plugin's 4, by which the
// pages of the frameless windows move, resize, minimise, maximise and close
// them and ask about them and the screen. Every command takes an optional
// `label`, the window it is about; left out, the calling window. Positions
// and sizes are physical pixels ({x, y}, {width, height}); a monitor is
// {name, position, size, work_area: {position, size}, scale_factor}.
//
// The window shell sends the pages what a frameless window needs to follow
// itself, to the window it is about.
#include <optional>
#include <string_view>
#include <vector>

#include "ipc/command_table.hpp"
#include "json/value.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kWindowResized = "window-resized";             // {width, height}
inline constexpr std::string_view kWindowMoved = "window-moved";                 // {x, y}
inline constexpr std::string_view kWindowFocusChanged = "window-focus-changed";  // true or false
inline constexpr std::string_view kWindowScaleChanged = "window-scale-changed";  // {scale_factor, size}
inline constexpr std::string_view kThemeChanged = "theme-changed";               // "light" or "dark"

json::ordered_json position_json(PhysicalPosition p);
json::ordered_json size_json(PhysicalSize s);
json::ordered_json monitor_json(const Monitor& m);
std::string_view theme_word(Theme theme);

// The monitor whose area holds the physical point; none when no monitor does.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y);

CommandTable window_command_table();
CommandTable webview_command_table();

}  // namespace trelvin::desktop
