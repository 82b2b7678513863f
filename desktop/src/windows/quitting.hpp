#pragma once
// Quitting: an exit request waits for the person's confirmation while any
// tab is busy; the end of the loop cancels the application's shutdown token,
// closes every agent the application started (with their terminals and the
// MCP servers' children, within a bound) and kills the SSH tunnel children.
// SIGTERM, SIGINT and SIGHUP end the application the same way, unasked.
//
// With busy tabs the request is held, the main window comes to the front and
// the pages hear "quit-ask" with the count. A page answers with
// confirm_quit and its own texts; when none has asked within
// kQuitFallbackDelay, the dialog shows with the built-in English texts.
// Exactly one dialog shows per question.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "windows/run_event.hpp"

namespace trelvin::desktop {

// 0: no question pending; 1: the pages were asked and no dialog shows yet;
// 2: the quit dialog shows. Moves 0 -> 1 and 1 -> 2 by compare-and-swap
// only, and back to 0 by the answer.
extern std::atomic<std::uint8_t> quit_question;
// Set once the person chose to quit; never reset, so every later exit
// request passes.
extern std::atomic<bool> quit_confirmed;
// Fallback waits that have run to their end; the tests read it.
extern std::atomic<std::uint32_t> quit_fallbacks_ended;

inline constexpr std::chrono::milliseconds kQuitFallbackDelay{1500};

struct QuitTexts {
    std::string title;
    std::string message;
    std::string quit;
    std::string cancel;
};

// The built-in English texts for `busy` busy tabs.
QuitTexts builtin_quit_texts(std::size_t busy);

// From now on SIGTERM, SIGINT and SIGHUP ask the application to end (with
// status 0), past any question about busy tabs.
void end_on_signals(const AppHandle& app);

// The run-event handler; main thread.
void quit_app(const AppHandle& app, RunEvent& event);

// The command: shows the quit dialog with the page's texts when a question
// is pending and no dialog shows yet; answers null.
CommandResult confirm_quit(const AppHandle& app, std::string title, std::string message, std::string quit,
                           std::string cancel);

// Shows the quit dialog (from the main thread) when a question is pending
// and no dialog shows; otherwise drops the texts. Any thread.
void show_quit_dialog(const AppHandle& app, QuitTexts texts);

// The fallback of question number `round`: after kQuitFallbackDelay, the
// built-in dialog for `busy`, unless that question has been answered since.
boost::asio::awaitable<void> confirm_quit_dialog(AppHandle app, std::size_t busy, std::uint64_t round);

// The number of open tabs that are working or blocked; 0 before setup has
// put the tabs in place. Blocks until the count is done: never call it from
// a runtime thread.
std::size_t count_busy_tabs(const AppHandle& app);

// The dialog's answer: the chosen label, or none when it was closed without
// a choice, which cancels.
void on_quit_dialog_answer(const AppHandle& app, const std::string& quit, const std::string& cancel,
                           const std::optional<std::string>& answer);

}  // namespace trelvin::desktop
