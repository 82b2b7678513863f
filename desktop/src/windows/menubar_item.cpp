/*
 * Turns menu choices and icon events into window calls or an exit request, and keeps the status
 * text beside the main icon. Choosing the action is kept apart from carrying it out, so the choice
 * can be checked without a window. The status text starts in a task: set_menubar posts the change
 * to the main thread, apply_menubar_text makes it there, and the result comes back through a
 * one-shot channel.
 */
#include "windows/menubar_item.hpp"

#include <memory>
#include <utility>

#include "async/oneshot.hpp"
#include "error/try.hpp"
#include "windows/run_event.hpp"
#include "windows/windows.hpp"

namespace trelvin::desktop {

// These ids must match those of kMenubarEntries: an entry whose id is not matched here gives None
// and does nothing when chosen.
MenuBarAction menubar_action(std::string_view id) {
    if (id == "ask") return MenuBarAction::ToggleAskBar;
    if (id == "show") return MenuBarAction::ShowMainWindow;
    if (id == "office") return MenuBarAction::OpenOffice;
    if (id == "quit") return MenuBarAction::Quit;
    return MenuBarAction::None;
}

void on_menubar_menu_event(const AppHandle& app, std::string_view id) {
    switch (menubar_action(id)) {
        case MenuBarAction::ToggleAskBar:
            toggle_ask_bar(app);
            break;
        case MenuBarAction::ShowMainWindow:
            show_main_window(app);
            break;
        case MenuBarAction::OpenOffice:
            // The office's own failure is not the menu's to report.
            (void)open_office_window(app);
            break;
        case MenuBarAction::Quit:
            // Quitting decides whether the exit goes ahead.
            request_app_exit(app, 0);
            break;
        case MenuBarAction::None:
            break;
    }
}

// Testing for the release makes one click act once: its Down event is turned down, as are
// DoubleClick events.
bool icon_event_shows_main_window(const MenuBarIconEvent& event) {
    return event.kind == MenuBarIconEvent::Kind::Click && event.button == MouseButton::Left &&
           event.state == MouseButtonState::Up;
}

void on_menubar_icon_event(const AppHandle& app, const MenuBarIconEvent& event) {
    if (icon_event_shows_main_window(event)) show_main_window(app);
}

CommandResult apply_menubar_text(MenuBarIcons& icons, const std::optional<std::string>& text) {
    const bool exists = icons.has_icon(kMenubarStatusId);
    if (!text) {
        // Whether the removal worked is not the caller's concern.
        if (exists) icons.remove_icon(kMenubarStatusId);
        // Null is the answer for success, also when there was no item to remove.
        return json::ordered_json(nullptr);
    }
    TRY_VOID(exists ? icons.set_title(kMenubarStatusId, *text)
                    : icons.add_text_icon(kMenubarStatusId, *text, kMenubarStatusTooltip));
    return json::ordered_json(nullptr);
}

boost::asio::awaitable<CommandResult> set_menubar(AppHandle app, std::optional<std::string> text) {
    auto icons = app.state().get<MenuBarIcons>();
    if (!icons) co_return std::unexpected(std::string("the menu bar is not available"));
    auto [tx, rx] = async::oneshot<CommandResult>();
    // The main thread's jobs are copied, the sender is not: it goes in a box.
    auto sender = std::make_shared<async::OneshotSender<CommandResult>>(std::move(tx));
    // The job holds its own share of the icons and its own text, so neither depends on this
    // coroutine's frame.
    app.main_thread().post(
        [icons, sender, text = std::move(text)] { sender->send(apply_menubar_text(*icons, text)); });
    auto answer = co_await rx.recv();
    // The loop ended before the change could run.
    if (!answer) co_return std::unexpected(std::string("the application is closing"));
    // The inner result is passed on whole, so an error from the main thread reaches the caller as
    // the command's own.
    co_return std::move(*answer);
}

}  // namespace trelvin::desktop
