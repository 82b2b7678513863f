#pragma once
// The process settings start-up checks and adjusts before any window, thread
// or child exists, so that every child inherits them: a graphical session,
// the login shell in SHELL and the open-file limit.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::desktop {

inline constexpr std::string_view kNoDisplayMessage =
    "trelvin needs a graphical session and this one has none: neither DISPLAY nor WAYLAND_DISPLAY is set.\n\n"
    "Start it from the desktop, or over SSH with X forwarding (ssh -X). For a headless machine there is "
    "nothing to show a window on.\n";

// DISPLAY or WAYLAND_DISPLAY is present; an empty value counts.
bool has_graphical_session();

// The previous value of SHELL as the start-up line shows it: None, or
// Some("…") with quotes, backslashes and control characters escaped.
std::string debug_shell_value(const std::optional<std::string>& value);

// Sets SHELL to `chosen` unless it already holds exactly that, and then
// writes "SHELL was {}; using {}\n" to `err`. Returns whether it changed.
bool settle_login_shell(const std::string& chosen, std::FILE* err);

// Raises the soft open-file limit to the hard limit and writes
// "open-file limit: {old} -> {now}\n" (also when nothing changed), or a
// "warning: could not raise the open-file limit: {}\n" line on failure.
void raise_open_file_limit(std::FILE* err);

}  // namespace trelvin::desktop
