#include "windows/quitting.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "db/tunnel.hpp"
#include "platform/dialogs.hpp"
#include "sessions/open_tabs.hpp"
#include "startup/builtin_config.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "windows/windows.hpp"

namespace trelvin::desktop {

std::atomic<std::uint8_t> quit_question{0};
std::atomic<bool> quit_confirmed{false};
std::atomic<std::uint32_t> quit_fallbacks_ended{0};

namespace {

constexpr std::uint8_t kNoQuestion = 0;
constexpr std::uint8_t kQuestionAsked = 1;
constexpr std::uint8_t kDialogShowing = 2;

// Numbers the questions, so that the fallback of an answered question never
// takes the place of a later question's own dialog.
std::atomic<std::uint64_t> quit_rounds{0};

// The quit dialog: the cancel label first and the default, so that Return
// and a dismissal both keep the application running.
MessageDialog quit_dialog(const QuitTexts& texts) {
    MessageDialog dialog;
    dialog.title = texts.title;
    dialog.message = texts.message;
    dialog.level = MessageLevel::Warning;
    dialog.buttons = {texts.cancel, texts.quit};
    dialog.default_button = 0;
    dialog.dismiss_button = std::nullopt;
    dialog.parent = std::string(kMainWindowLabel);
    return dialog;
}

void exit_requested(const AppHandle& app, RunEvent& event) {
    if (quit_confirmed.load()) return;
    // Before setup has put the tabs in place nothing can be at work.
    if (!app.state().get<app::sessions::OpenTabs>()) return;
    const std::size_t busy = count_busy_tabs(app);
    if (event.code == kRestartExitCode) return;
    if (busy == 0) return;
    event.hold = true;
    std::uint8_t expected = kNoQuestion;
    // A question is pending or its dialog shows: this request waits with it.
    if (!quit_question.compare_exchange_strong(expected, kQuestionAsked)) return;
    const std::uint64_t round = quit_rounds.fetch_add(1) + 1;
    show_main_window(app);
    app.emit_all("quit-ask", busy);
    app.runtime().spawn(confirm_quit_dialog(app, busy, round));
}

// The loop has ended and no window needs the main thread: it waits, within
// the end's bound, for the agents and their children to be gone.
void end_what_the_app_started(const AppHandle& app, app::state::AppState& state) {
    try {
        app.runtime().block_on(app::state::end_app(state));
    } catch (const std::exception& e) {
        std::fputs(fmt::format("warning: could not close the agents: {}\n", e.what()).c_str(), stderr);
    }
}

boost::asio::awaitable<void> end_on_signal(AppHandle app) {
    boost::asio::signal_set signals(co_await boost::asio::this_coro::executor, SIGTERM, SIGINT, SIGHUP);
    // Kept listening while the end runs: a second signal must not cut the
    // agents' close short.
    for (;;) {
        auto [ec, number] = co_await signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        (void)number;
        if (ec) co_return;
        // Told to end from outside: nobody is there to answer a question.
        quit_confirmed.store(true);
        request_app_exit(app, 0);
    }
}

}  // namespace

void end_on_signals(const AppHandle& app) { app.runtime().spawn(end_on_signal(app)); }

QuitTexts builtin_quit_texts(std::size_t busy) {
    const bool one = busy == 1;
    return {"Quit Trelvin?",
            fmt::format("{} {} still working. {} when you quit.", busy, one ? "agent is" : "agents are",
                        one ? "It stops" : "They stop"),
            "Quit", "Cancel"};
}

void quit_app(const AppHandle& app, RunEvent& event) {
    switch (event.kind) {
        case RunEvent::Kind::ExitRequested:
            exit_requested(app, event);
            break;
        case RunEvent::Kind::Exit:
            if (auto state = app.state().get<app::state::AppState>()) end_what_the_app_started(app, *state);
            db::kill_tunnel_children();
            break;
    }
}

CommandResult confirm_quit(const AppHandle& app, std::string title, std::string message, std::string quit,
                           std::string cancel) {
    show_quit_dialog(app, {std::move(title), std::move(message), std::move(quit), std::move(cancel)});
    return nullptr;
}

void show_quit_dialog(const AppHandle& app, QuitTexts texts) {
    std::uint8_t expected = kQuestionAsked;
    if (!quit_question.compare_exchange_strong(expected, kDialogShowing)) return;
    app.main_thread().post([app, texts = std::move(texts)] {
        auto dialogs = app.state().get<DialogService>();
        if (!dialogs) {
            // Left at 2, every later exit request would wait for a dialog
            // that never comes.
            std::fputs("warning: no dialog service to ask whether to quit\n", stderr);
            quit_question.store(kNoQuestion);
            return;
        }
        dialogs->show_message(quit_dialog(texts),
                              [app, quit = texts.quit, cancel = texts.cancel](MessageAnswer answer) {
                                  on_quit_dialog_answer(app, quit, cancel, answer);
                              });
    });
}

boost::asio::awaitable<void> confirm_quit_dialog(AppHandle app, std::size_t busy, std::uint64_t round) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kQuitFallbackDelay);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (quit_rounds.load() == round) show_quit_dialog(app, builtin_quit_texts(busy));
    quit_fallbacks_ended.fetch_add(1);
}

std::size_t count_busy_tabs(const AppHandle& app) {
    auto tabs = app.state().get<app::sessions::OpenTabs>();
    if (!tabs) return 0;
    try {
        // `tabs` keeps the provider alive while this thread waits.
        const std::vector<app::sessions::TabStatus> statuses = app.runtime().block_on(tabs->tab_statuses());
        return static_cast<std::size_t>(std::ranges::count_if(statuses, app::sessions::is_busy));
    } catch (const std::exception& e) {
        std::fputs(fmt::format("warning: could not count the busy tabs: {}\n", e.what()).c_str(), stderr);
        return 0;
    }
}

void on_quit_dialog_answer(const AppHandle& app, const std::string& quit, const std::string& cancel,
                           const std::optional<std::string>& answer) {
    quit_question.store(kNoQuestion);
    // Two equal labels cannot tell a choice to quit from one to stay.
    if (quit == cancel) return;
    if (answer && *answer == quit) {
        quit_confirmed.store(true);
        request_app_exit(app, 0);
    }
}

}  // namespace trelvin::desktop
