#pragma once
// The application's windows besides the main one (ask bar, capture bar,
// office, pet), the run-time handling of the main window, and the
// global-shortcut handler. Window work runs on the main thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"
#include "windows/shortcut.hpp"
#include "windows/window_defs.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {

// Whole seconds since the epoch of the person's latest activity; 0 until the
// front-end first reports one.
extern std::atomic<std::uint64_t> last_user_activity;
// Set once Alt+Space is registered for the ask bar (by the menu-bar item).
extern std::atomic<bool> ask_bar_shortcut_registered;

// The three operations below may be called from any thread: off the main
// thread their work is posted to it (and open_office_window's result, which
// cannot wait there, is success).

// Show, unminimize and focus the main window; nothing when there is none.
void show_main_window(const AppHandle& app);
// Opens, raises or hides the ask bar.
void toggle_ask_bar(const AppHandle& app);
// Raises the office, or builds it.
std::expected<void, std::string> open_office_window(const AppHandle& app);

enum class ShortcutState { Pressed, Released };

// The handler of every global-shortcut event: a press of exactly Alt+Space
// toggles the ask bar, of exactly Control+Alt+Space the capture bar.
void open_capture_bar(const AppHandle& app, const Shortcut& shortcut, ShortcutState state);

// Main thread only, from here on.
void toggle_capture_bar(const AppHandle& app);
void hide_ask_bar(const AppHandle& app);
void set_ask_bar_height(const AppHandle& app, double height);
std::expected<void, std::string> toggle_pet_window(const AppHandle& app);
std::expected<void, std::string> fit_pet_window(const AppHandle& app, double width, double height);

// The ask bar's height for a requested one.
double ask_bar_height(double requested);

// How the pet follows the size its content asks for, keeping its
// bottom-right corner in place.
struct PetFit {
    double width = 0, height = 0;
    LogicalPosition position;
};
// None when the size differs from the current one by less than 2 logical
// pixels both ways.
std::optional<PetFit> plan_pet_fit(double scale, PhysicalPosition outer, PhysicalSize inner, double width,
                                   double height);

inline constexpr std::string_view kDictationUnavailable = "Voice input needs macOS dictation.";
inline constexpr std::string_view kAskBarShortcut = "Alt+Space";

// The commands (synchronous: they run on the main thread).
CommandResult quick_hide(const AppHandle& app);
CommandResult quick_height(const AppHandle& app, double height);
CommandResult quick_sent(const AppHandle& app);
CommandResult quick_shortcut();
CommandResult capture_hide(const AppHandle& app);
CommandResult open_office(const AppHandle& app);
CommandResult toggle_pet(const AppHandle& app);
CommandResult pet_fit(const AppHandle& app, double width, double height);
CommandResult start_dictation(const AppHandle& app);
CommandResult user_active();

}  // namespace trelvin::desktop
