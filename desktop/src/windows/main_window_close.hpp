#pragma once
// Closing the main window. Where the menu-bar item shows, the window only
// hides and the application keeps running there; the first such close ever
// says so in a desktop notification, remembered in notices.json in the
// configuration folder so that it is never said again. Where no menu bar
// shows the item, nothing would bring the window back, so closing it quits
// the way the menu-bar item's Quit does (busy tabs ask first).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kNoticesFile = "notices.json";
// The member of notices.json set once the notice was shown.
inline constexpr std::string_view kMenubarNoticeKey = "closed_to_menubar";
inline constexpr std::string_view kMenubarNoticeTitle = "Trelvin is still running";
inline constexpr std::string_view kMenubarNoticeBody =
    "Trelvin keeps running in the menu-bar item. Choose Quit Trelvin there to quit.";

// Closes of the main window handled to their end (the notice sent or let
// be, or the quit asked for); the tests read it.
extern std::atomic<std::uint32_t> main_window_closes_handled;

// Whether the notice was ever shown, by the notices file at `file`; an
// unreadable or foreign file counts as not.
bool menubar_notice_shown(const std::filesystem::path& file);
// Records that it was, keeping the file's other members.
std::expected<void, std::string> remember_menubar_notice(const std::filesystem::path& file);

// The main window was asked to close and has hidden; `menubar_shown` says
// whether the menu-bar item shows. Main thread.
void main_window_closed(const AppHandle& app, bool menubar_shown);

}  // namespace trelvin::desktop
