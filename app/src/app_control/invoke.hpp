#pragma once
// Requests to the main window: backend code asks the window's page to run
// one named command with a JSON argument ("app-invoke") and waits, with a
// limit, for the page's answer ("app-invoke-result"). Answers are matched to
// requests by id alone; only the main page may answer.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_control/control.hpp"
#include "async/oneshot.hpp"
#include "calls/call_context.hpp"
#include "json/value.hpp"

namespace trelvin::app::app_control {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kAppInvokeEvent = "app-invoke";
inline constexpr std::string_view kAppInvokeResultEvent = "app-invoke-result";
inline constexpr std::chrono::seconds kAppActionLimit{120};
inline constexpr std::string_view kWindowWentAway = "the window went away";

// The main window as the backend reaches it. The desktop implements it over
// its event bus and window host; tests script a window of their own.
class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    // Sends an event to the page of the window labelled "main"; the shell's
    // text when it refuses. Never blocks.
    virtual std::expected<void, std::string> emit_to_main(std::string event, json::ordered_json payload) = 0;
    // Asked where the windows live; false when the application is closing.
    virtual boost::asio::awaitable<bool> main_exists() = 0;
    virtual boost::asio::awaitable<bool> main_focused() = 0;
};

// The window's result, or its failure's text.
using InvokeOutcome = std::variant<json::ordered_json, std::string>;
using InvokeResult = std::expected<json::ordered_json, std::string>;

// The table of requests waiting for the window, and the id counter. One per
// application; shared by every caller.
class WindowRequests {
public:
    explicit WindowRequests(std::shared_ptr<MainWindowPort> window);

    // Runs `command` in the main window and waits up to `limit` for its
    // answer after sending. Never throws but for cancellation; every failure
    // is a text. `requester` is who the request is for (an agent's tab when
    // app control asks): the page's call that answers it carries the
    // request's id, and the backend treats that call as the requester's.
    boost::asio::awaitable<InvokeResult> app_invoke(std::string command, json::ordered_json args,
                                                    std::chrono::milliseconds limit,
                                                    calls::CallContext requester);
    // For nobody named. Not a coroutine itself: g++ 12 mishandles a
    // coroutine's defaulted arguments.
    boost::asio::awaitable<InvokeResult> app_invoke(std::string command, json::ordered_json args,
                                                    std::chrono::milliseconds limit);
    // The same, with the usual limit of two minutes.
    boost::asio::awaitable<InvokeResult> invoke_app_action(std::string command, json::ordered_json args,
                                                           calls::CallContext requester);

    // Who the waiting request `id` is for; none when no such request waits.
    std::optional<calls::CallContext> requester(std::uint64_t id) const;

    // An "app-invoke-result" payload and the label of the page that sent it
    // (none when C++ sent it). Anything but a well-formed answer from the
    // main page to a waiting request is ignored. Never blocks.
    void on_app_invoke_result(const json::ordered_json& payload, std::optional<std::string_view> source);

    // How many requests wait now.
    std::size_t pending() const;
    MainWindowPort& window() const { return *window_; }

private:
    friend class PendingEntry;
    struct Waiting {
        async::OneshotSender<InvokeOutcome> slot;
        calls::CallContext requester;
    };
    std::uint64_t insert(async::OneshotSender<InvokeOutcome> slot, calls::CallContext requester);
    std::optional<async::OneshotSender<InvokeOutcome>> take(std::uint64_t id);

    std::shared_ptr<MainWindowPort> window_;
    std::atomic<std::uint64_t> next_id_{1};
    mutable std::mutex mutex_;  // "pending invokes"; one insertion or removal at a time
    std::map<std::uint64_t, Waiting> pending_;
};

// The time-out text: whole minutes from a minute on, seconds below it.
std::string did_not_answer(std::string_view command, std::chrono::milliseconds limit);

// The app-control service the desktop installs: answers go to the table.
class AppControlService final : public AppControl {
public:
    explicit AppControlService(std::shared_ptr<WindowRequests> requests) : requests_(std::move(requests)) {}
    void on_app_invoke_result(const json::ordered_json& payload,
                              std::optional<std::string_view> source) override {
        requests_->on_app_invoke_result(payload, source);
    }
    boost::asio::awaitable<bool> main_focused() override {
        auto& window = requests_->window();
        if (!co_await window.main_exists()) co_return false;
        co_return co_await window.main_focused();
    }
    const std::shared_ptr<WindowRequests>& requests() const { return requests_; }

private:
    std::shared_ptr<WindowRequests> requests_;
};

}  // namespace trelvin::app::app_control
