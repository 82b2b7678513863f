#pragma once
// Stands in for the main window of the request channel: records each
// "app-invoke" it is sent, and answers them as the test scripts it: at
// once, later in any order, twice, malformed, from another page or never.
// Answers go through the channel's own listener entry, as the bus hands
// them over.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_control/invoke.hpp"
#include "json/value.hpp"

namespace trelvin::testing {

class ScriptedWindow final : public app::app_control::MainWindowPort {
public:
    // Called for each request as it is sent; gives the answers to deliver
    // then, in order (none: the request waits for the test).
    using Script = std::function<std::vector<json::ordered_json>(const json::ordered_json& request)>;

    void connect(app::app_control::WindowRequests* requests) { requests_ = requests; }
    void set_script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    void set_exists(bool exists) { exists_ = exists; }
    void set_refusal(std::optional<std::string> refusal) { refusal_ = std::move(refusal); }

    std::expected<void, std::string> emit_to_main(std::string event, json::ordered_json payload) override {
        if (refusal_) return std::unexpected(*refusal_);
        Script script;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({event, payload});
            script = script_;
        }
        changed_.notify_all();
        if (script)
            for (const auto& answer : script(payload)) answer_from("main", answer);
        return {};
    }
    boost::asio::awaitable<bool> main_exists() override { co_return exists_; }
    boost::asio::awaitable<bool> main_focused() override { co_return exists_; }

    // An answer as the page labelled `page` emits it.
    void answer_from(std::optional<std::string> page, const json::ordered_json& answer) {
        requests_->on_app_invoke_result(answer, page ? std::optional<std::string_view>(*page) : std::nullopt);
    }

    // The requests sent so far, once there are `count`; none after `wait`.
    std::optional<std::vector<json::ordered_json>> wait_for(
        std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return sent_.size() >= count; })) return std::nullopt;
        std::vector<json::ordered_json> out;
        for (const auto& [event, payload] : sent_) out.push_back(payload);
        return out;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [event, payload] : sent_) out.push_back(event);
        return out;
    }

private:
    app::app_control::WindowRequests* requests_ = nullptr;
    bool exists_ = true;
    std::optional<std::string> refusal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, json::ordered_json>> sent_;
    Script script_;
};

// {id, ok: true, result}.
inline json::ordered_json ok_answer(std::uint64_t id, json::ordered_json result) {
    return {{"id", id}, {"ok", true}, {"result", std::move(result)}};
}

}  // namespace trelvin::testing
