#pragma once
// The application's windows besides the main one (ask bar, capture bar,
// office, pet), the run-time handling of the main window, and the
// global-shortcut handler. Window work runs on the main thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "app_handle.hpp"

namespace trelvin::desktop {

// Whole seconds since the epoch of the person's latest activity; 0 until the
// front-end first reports one.
extern std::atomic<std::uint64_t> last_user_activity;
// Set once Alt+Space is registered for the ask bar (by the menu-bar item).
extern std::atomic<bool> ask_bar_shortcut_registered;

// Show, unminimize and focus the main window; nothing when there is none.
void show_main_window(const AppHandle& app);
// Opens, raises or hides the ask bar.
void toggle_ask_bar(const AppHandle& app);
// Raises the office, or builds it.
std::expected<void, std::string> open_office_window(const AppHandle& app);

}  // namespace trelvin::desktop
