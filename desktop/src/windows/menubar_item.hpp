#pragma once
// The menu-bar item of the desktop edition, without the window layer: its
// entries, what choosing one does, what the icon's clicks do, and the
// office's status line that `set_menubar` keeps beside it.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "windows/windows.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kMenubarMainId = "trelvin-main";
inline constexpr std::string_view kMenubarMainTooltip = "Trelvin";
inline constexpr std::string_view kMenubarStatusId = "trelvin-status";
inline constexpr std::string_view kMenubarStatusTooltip = "Trelvin Office";

// One line of the menu; a separator has an empty id.
struct MenuBarEntry {
    std::string_view id;
    std::string_view text;
    std::string_view accelerator;  // shown only; empty for none
};

inline constexpr std::array<MenuBarEntry, 5> kMenubarEntries{{
    {"ask", "Ask Trelvin\u2026", kAskBarShortcut},
    {"show", "Show Trelvin", ""},
    {"office", "Open the Office", ""},
    {"", "", ""},
    {"quit", "Quit Trelvin", ""},
}};

enum class MenuBarAction { None, ToggleAskBar, ShowMainWindow, OpenOffice, Quit };

// What choosing the entry `id` does; None for an id the menu does not have.
MenuBarAction menubar_action(std::string_view id);
// The shell calls this with the id of the chosen entry (main thread).
void on_menubar_menu_event(const AppHandle& app, std::string_view id);

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct MenuBarIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;
};

// Only the release of a left click brings the main window back.
bool icon_event_shows_main_window(const MenuBarIconEvent& event);
// The shell calls this for every event of the main icon (main thread).
void on_menubar_icon_event(const AppHandle& app, const MenuBarIconEvent& event);

// The shell's menu-bar icons, offered as managed state. Main thread only:
// that is also what keeps the look-up and the change that follows it one
// step, so two status lines can never both find none and both add one.
class MenuBarIcons {
public:
    virtual ~MenuBarIcons() = default;
    virtual bool has_icon(std::string_view id) const = 0;
    // A text-only icon: no picture, no menu, no handlers.
    virtual std::expected<void, std::string> add_text_icon(std::string_view id, std::string_view title,
                                                           std::string_view tooltip) = 0;
    virtual std::expected<void, std::string> set_title(std::string_view id, std::string_view title) = 0;
    virtual void remove_icon(std::string_view id) = 0;
};

// The status line's change on the main thread: null removes the item, a
// text (the empty one too) creates it or sets its title.
CommandResult apply_menubar_text(MenuBarIcons& icons, const std::optional<std::string>& text);

// The command: runs as a task, hands the change to the main thread and
// answers with what happened there.
boost::asio::awaitable<CommandResult> set_menubar(AppHandle app, std::optional<std::string> text);

}  // namespace trelvin::desktop
