#include "startup/main_window_port.hpp"

#include <memory>
#include <utility>

#include "async/oneshot.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {
namespace {

constexpr std::string_view kMain = app::app_control::kMainWindow;

// Asks the window host on the main thread; false without a shell or when the
// loop ends before the question runs. The caller's task waits, never the
// main thread.
template <typename Ask>
boost::asio::awaitable<bool> ask_main_thread(const WeakAppHandle& weak, Ask ask) {
    auto app = weak.lock();
    if (!app) co_return false;
    auto [tx, rx] = async::oneshot<bool>();
    // The main thread's jobs are copied, the sender is not: it goes in a box.
    auto sender = std::make_shared<async::OneshotSender<bool>>(std::move(tx));
    app->main_thread().post([host = window_host(*app), sender, ask = std::move(ask)] {
        sender->send(host != nullptr && ask(*host));
    });
    auto answer = co_await rx.recv();
    co_return answer.value_or(false);
}

}  // namespace

std::expected<void, std::string> DesktopMainWindow::emit_to_main(std::string event,
                                                                 json::ordered_json payload) {
    auto app = app_.lock();
    if (!app) return std::unexpected(std::string(app::app_control::kWindowWentAway));
    app->emit_to(std::string(kMain), std::move(event), std::move(payload));
    return {};
}

boost::asio::awaitable<bool> DesktopMainWindow::main_exists() {
    // Asked often, before every request: the record the shell keeps, no trip
    // to the main thread.
    auto app = app_.lock();
    co_return app && open_windows(*app)->contains(kMain);
}

boost::asio::awaitable<bool> DesktopMainWindow::main_focused() {
    co_return co_await ask_main_thread(app_, [](WindowHost& host) {
        auto focused = host.is_focused(kMain);
        return focused && *focused;
    });
}

}  // namespace trelvin::desktop
