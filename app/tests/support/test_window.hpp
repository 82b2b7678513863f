#pragma once
// Stands in for the main window in the application's tests: records every
// event sent to it, in order, and keeps each tab's queue of prompts the way
// the front-end does, sending the next one once the tab can take it, so a
// test sees what a person would see.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discussions/open_tab.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "util/text.hpp"

namespace trelvin::testing {

// A message waiting in a tab's queue.
struct QueuedPrompt {
    std::string text;
    std::optional<std::string> replace;
    bool from_agent = false;
    bool operator==(const QueuedPrompt&) const = default;
};

// A "tab-message" as the window reads it.
struct TabMessage {
    std::string id;
    std::string text;
    std::optional<std::string> replace;
    bool update = false;
};

// None when the payload is not a message for a tab.
inline std::optional<TabMessage> read_tab_message(const json::ordered_json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto id = payload.find("id");
    const auto text = payload.find("text");
    if (id == payload.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return std::nullopt;
    if (text == payload.end() || !text->is_string()) return std::nullopt;
    TabMessage m{id->get<std::string>(), text->get<std::string>(), std::nullopt, false};
    if (auto r = payload.find("replace"); r != payload.end() && r->is_string())
        m.replace = r->get<std::string>();
    if (auto u = payload.find("update"); u != payload.end() && u->is_boolean()) m.update = u->get<bool>();
    return m;
}

// Each tab's queue of prompts the window is to send, one at a time.
class PromptQueues {
public:
    std::vector<QueuedPrompt> queued(const std::string& tab) const {
        auto it = queues_.find(tab);
        return it == queues_.end() ? std::vector<QueuedPrompt>{} : it->second;
    }
    bool is_paused(const std::string& tab) const { return paused_.contains(tab); }

    // Stopping a turn pauses the tab's queue, so that the next message does
    // not start a turn the person just stopped.
    void pause(const std::string& tab) { paused_.insert(tab); }
    void resume(const std::string& tab) { paused_.erase(tab); }

    void add_own(const std::string& tab, std::string text) {
        queues_[tab].push_back({std::move(text), std::nullopt, false});
    }

    // A message posted under a replace key stands at most once in a tab's
    // queue, in its latest version; an update only refreshes a message
    // still waiting.
    void receive(const TabMessage& message) {
        auto& queue = queues_[message.id];
        auto same = queue.end();
        if (message.replace)
            for (auto it = queue.begin(); it != queue.end(); ++it)
                if (it->replace == message.replace) {
                    same = it;
                    break;
                }
        if (message.update && message.text.empty()) {
            if (same != queue.end()) queue.erase(same);
            return;
        }
        paused_.erase(message.id);
        if (same != queue.end()) {
            if (message.text.empty())
                queue.erase(same);
            else
                same->text = message.text;
            return;
        }
        if (message.update || (message.replace && message.text.empty())) return;
        queue.push_back({message.text, message.replace, true});
    }

    // The message to send now, taken off the queue, when the tab can take it.
    std::optional<QueuedPrompt> take(const std::string& tab, bool tab_can_take_a_prompt) {
        if (!tab_can_take_a_prompt || paused_.contains(tab)) return std::nullopt;
        auto it = queues_.find(tab);
        if (it == queues_.end()) return std::nullopt;
        std::optional<QueuedPrompt> next;
        if (!it->second.empty()) {
            next = std::move(it->second.front());
            it->second.erase(it->second.begin());
        }
        if (it->second.empty()) queues_.erase(it);
        return next;
    }

    void forget(const std::string& tab) {
        queues_.erase(tab);
        paused_.erase(tab);
    }

private:
    std::map<std::string, std::vector<QueuedPrompt>> queues_;
    std::set<std::string> paused_;
};

class TestWindow final : public app::events::EventSink {
public:
    struct Event {
        std::string name;
        json::ordered_json payload;
    };
    // A prompt the window sent to a tab.
    struct Sent {
        std::string tab;
        std::string text;
        bool from_agent = false;
        bool operator==(const Sent&) const = default;
    };
    // Given each prompt as the window sends it, in order, on the thread of
    // the event that let it go; it hands the prompt on (sending it as the
    // tab's prompt) without waiting for the turn. It may emit to the window.
    using Sender = std::function<void(const Sent&)>;

    static constexpr std::chrono::milliseconds kWaitLimit{30000};

    explicit TestWindow(Sender sender = {}) : sender_(std::move(sender)) {}

    void emit(const std::string& event, const json::ordered_json& payload) override {
        std::unique_lock lock(mutex_);
        events_.push_back({event, payload});
        if (event == "session-event") {
            // A bare id asks the window to reload the rail; tests show the
            // tabs they need with show_tab.
            if (is_tab_info(payload)) show_locked(payload);
        } else if (event == "tab-message") {
            if (auto message = read_tab_message(payload)) {
                queues_.receive(*message);
                pump_locked();
            }
        } else if (event == "tabs-opened") {
            open_tabs_locked(payload);
        } else if (event == "agent-event") {
            follow_turn_locked(payload);
        }
        changed_.notify_all();
        send_outbox(lock);
    }

    // Every event so far, in the order it came.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<json::ordered_json> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<json::ordered_json> out;
        for (const Event& e : events_)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    // The first event named `name` from number `from` on whose payload
    // passes `match` (any payload when none is given), waiting for it up to
    // `limit`; none when it did not come.
    std::optional<Event> wait_for(std::string_view name,
                                  const std::function<bool(const json::ordered_json&)>& match = {},
                                  std::size_t from = 0, std::chrono::milliseconds limit = kWaitLimit) const {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < events_.size(); ++i)
                if (events_[i].name == name && (!match || match(events_[i].payload))) {
                    found = events_[i];
                    return true;
                }
            return false;
        });
        return found;
    }

    // A tab's record as the rail shows it (the list the window loads at
    // start, or a tab it is handed); a tab not shown yet joins the end.
    void show_tab(const json::ordered_json& info) {
        std::unique_lock lock(mutex_);
        if (!is_tab_info(info)) return;
        show_locked(info);
        send_outbox(lock);
    }

    // The person's prompt: sent at once when the tab is free and nothing
    // waits before it, else queued.
    void submit(const std::string& tab, std::string text) {
        std::unique_lock lock(mutex_);
        if (util::trim(text).empty()) return;
        queues_.resume(tab);
        if (can_take_locked(tab) && queues_.queued(tab).empty())
            outbox_.push_back({tab, std::move(text), false});
        else
            queues_.add_own(tab, std::move(text));
        send_outbox(lock);
    }
    // The person stops the tab's turn (the test asks the application).
    void stop(const std::string& tab) {
        std::lock_guard lock(mutex_);
        queues_.pause(tab);
    }
    // The person closed the tab (the test asks the application).
    void close(const std::string& tab) {
        std::lock_guard lock(mutex_);
        std::erase_if(tabs_, [&](const json::ordered_json& t) { return t["id"] == tab; });
        queues_.forget(tab);
    }

    std::vector<QueuedPrompt> queued(const std::string& tab) const {
        std::lock_guard lock(mutex_);
        return queues_.queued(tab);
    }
    bool is_paused(const std::string& tab) const {
        std::lock_guard lock(mutex_);
        return queues_.is_paused(tab);
    }
    // Every prompt the window sent, in order.
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    static bool is_tab_info(const json::ordered_json& v) {
        return v.is_object() && v.contains("id") && v["id"].is_string() && v.contains("title") &&
               v["title"].is_string() && v.contains("status") && v["status"].is_string();
    }

    void show_locked(const json::ordered_json& info) {
        bool known = false;
        for (auto& t : tabs_)
            if (t["id"] == info["id"]) {
                t = info;
                known = true;
            }
        if (!known) tabs_.push_back(info);
        pump_locked();
    }

    // A tab takes the next prompt when it is shown, not in a turn, and its
    // spend is not paused by its cap.
    bool can_take_locked(const std::string& tab) const {
        for (const auto& t : tabs_) {
            if (t["id"] != tab) continue;
            const std::string status = t["status"].get<std::string>();
            const bool paused = t.contains("spend") && t["spend"].is_object() &&
                                t["spend"].value("paused", json::ordered_json()) == true;
            return status != "working" && status != "blocked" && !paused;
        }
        return false;
    }

    // Each tab an agent opened gets its instructions as its first message.
    void open_tabs_locked(const json::ordered_json& payload) {
        if (!payload.is_array()) return;
        for (const auto& entry : payload) {
            if (!entry.is_object()) continue;
            auto message = read_tab_message({{"id", entry.value("id", json::ordered_json())},
                                             {"text", entry.value("instructions", json::ordered_json())}});
            if (message) queues_.receive(*message);
        }
        pump_locked();
    }

    // A tab's answer is gathered over its turn; when the turn of a tab that
    // another tab opened ends, the opener is told.
    void follow_turn_locked(const json::ordered_json& payload) {
        if (!payload.is_object() || !payload.contains("session") || !payload["session"].is_string()) return;
        const std::string tab = payload["session"];
        const std::string kind = payload.value("kind", "");
        if (kind == "prompt") replies_.erase(tab);
        if (kind == "text_delta" || kind == "text") replies_[tab] += payload.value("text", "");
        if (kind != "done" && kind != "failed") return;
        const bool failed = kind == "failed";
        const std::string body = failed ? payload.value("message", "") : replies_[tab];
        replies_.erase(tab);
        for (const auto& t : tabs_) {
            if (t["id"] != tab) continue;
            const auto parent = t.value("parent", json::ordered_json());
            if (!parent.is_string() || parent.get_ref<const std::string&>().empty()) return;
            const std::string report = app::discussions::child_turn_report(
                t.value("agent_name", ""), t.value("title", ""), body, failed);
            queues_.receive({parent.get<std::string>(), report, std::nullopt, false});
            pump_locked();
            return;
        }
    }

    void pump_locked() {
        for (const auto& t : tabs_) {
            const std::string id = t["id"].get<std::string>();
            if (auto next = queues_.take(id, can_take_locked(id)))
                outbox_.push_back({id, std::move(next->text), next->from_agent});
        }
    }

    // Sends what was let go, in order, outside the lock; a prompt let go
    // meanwhile (by the sender itself or another thread) joins the one
    // thread already sending.
    void send_outbox(std::unique_lock<std::mutex>& lock) {
        if (sending_) return;
        sending_ = true;
        while (!outbox_.empty()) {
            Sent next = std::move(outbox_.front());
            outbox_.pop_front();
            sent_.push_back(next);
            changed_.notify_all();
            if (!sender_) continue;
            lock.unlock();
            sender_(next);
            lock.lock();
        }
        sending_ = false;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    // The rail as the window knows it, in order.
    std::vector<json::ordered_json> tabs_;
    PromptQueues queues_;
    std::deque<Sent> outbox_;
    bool sending_ = false;
    std::vector<Sent> sent_;
    Sender sender_;
    // Each tab's answer so far in its current turn.
    std::map<std::string, std::string> replies_;
};

}  // namespace trelvin::testing
