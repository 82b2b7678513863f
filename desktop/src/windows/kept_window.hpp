#pragma once
// The main window's size and maximised state, kept between runs in
// window-state.json of the configuration folder. It stays on this machine:
// settings sync carries settings.json only.
#include <filesystem>
#include <optional>
#include <string_view>

#include "startup/builtin_config.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kKeptWindowFile = "window-state.json";

// Logical pixels: the size the window has when it is not maximised.
struct KeptWindow {
    double width = 0;
    double height = 0;
    bool maximized = false;
    bool operator==(const KeptWindow&) const = default;
};

// The folder's window-state.json; none when missing, unreadable, not ours
// or with a size no screen shows.
std::optional<KeptWindow> read_kept_window(const std::filesystem::path& folder);

// Written whole (replacing the file at once); false when it could not be.
bool write_kept_window(const std::filesystem::path& folder, const KeptWindow& kept);

// `def` at the kept size (within its own least and greatest), maximised
// when it was; a window that cannot be resized keeps its own.
WindowDef with_kept_window(WindowDef def, const std::optional<KeptWindow>& kept);

}  // namespace trelvin::desktop
