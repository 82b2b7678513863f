/*
 * Turns typed agent events into JSON payloads and hands them to the event sink. Text and reasoning
 * pieces gather in pending_, one entry per tab, and leave when a timer fires, the kind of piece
 * changes or another payload of that tab is sent. Other events are written to JSON first and then
 * go through emit_agent_event, which lets the tab's held text out ahead of them. The mutex covers
 * both pending_ and the sending, which keeps each tab's order.
 */
#include "sessions/agent_events.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace trelvin::app::sessions {

using json::ordered_json;

namespace {

// Adds the keys of one kind to an object that already holds "session" and "kind". A new
// alternative of AgentEvent needs an overload here, or std::visit does not compile.
struct KindKeys {
    ordered_json& out;
    void operator()(const agent_event::TextDelta& e) { out["text"] = e.text; }
    void operator()(const agent_event::Text& e) { out["text"] = e.text; }
    void operator()(const agent_event::ThinkingDelta& e) { out["text"] = e.text; }
    void operator()(const agent_event::ToolCall& e) {
        out["id"] = e.id;
        out["name"] = e.name;
        out["input"] = e.input;
        if (!e.tool_kind.empty()) out["tool_kind"] = e.tool_kind;
    }
    void operator()(const agent_event::ToolResult& e) {
        out["id"] = e.id;
        out["name"] = e.name;
        out["content"] = e.content;
        out["is_error"] = e.is_error;
        out["data"] = json::or_null(e.data);
        if (!e.shots.empty()) out["shots"] = e.shots;
    }
    void operator()(const agent_event::Usage& e) {
        out["input"] = e.input;
        out["output"] = e.output;
    }
    void operator()(const agent_event::Done& e) { out["text"] = e.text; }
    void operator()(const agent_event::Failed& e) { out["message"] = e.message; }
    void operator()(const agent_event::Verified& e) {
        out["command"] = e.command;
        out["ok"] = e.ok;
        out["output"] = e.output;
    }
    void operator()(const agent_event::Answered&) {}
    void operator()(const agent_event::Context& e) {
        out["used"] = e.used;
        out["size"] = e.size;
    }
};

bool is_delta(const AgentEvent& event) {
    return std::holds_alternative<agent_event::TextDelta>(event) ||
           std::holds_alternative<agent_event::ThinkingDelta>(event);
}

}  // namespace

std::string_view event_kind(const AgentEvent& event) {
    // Indexed by the variant's position, so the order must match AgentEvent's: ToolCall is
    // alternative 3 and gives "tool_call".
    static constexpr std::string_view kKinds[] = {"text_delta",  "text",     "thinking_delta", "tool_call",
                                                  "tool_result", "usage",    "done",           "failed",
                                                  "verified",    "answered", "context"};
    return kKinds[event.index()];
}

json::WriteResult<ordered_json> write_agent_event(const std::string& tab, const AgentEvent& event) {
    ordered_json out = ordered_json::object();
    out["session"] = tab;
    out["kind"] = std::string(event_kind(event));
    std::visit(KindKeys{out}, event);
    // What the window could not read is not sent.
    auto text = json::write_compact(out);
    // The written text serves only as a check and is dropped; the caller gets the object.
    if (!text) return std::unexpected(std::move(text).error());
    return out;
}

AgentEvents::AgentEvents(async::Runtime& runtime, std::shared_ptr<events::EventSink> sink,
                         std::chrono::milliseconds merge_window)
    : runtime_(&runtime), sink_(std::move(sink)), merge_window_(merge_window) {}

// Erasing the entry makes the tab's next piece begin a new run with its own timer.
std::optional<AgentEvent> AgentEvents::take_pending_delta(const std::string& tab) {
    auto it = pending_.find(tab);
    if (it == pending_.end()) return std::nullopt;
    PendingDelta held = std::move(it->second);
    pending_.erase(it);
    if (held.thinking) return agent_event::ThinkingDelta{std::move(held.text)};
    return agent_event::TextDelta{std::move(held.text)};
}

void AgentEvents::send(const std::string& tab, const AgentEvent& event) {
    if (auto payload = write_agent_event(tab, event)) sink_->emit(std::string(kAgentEvent), *payload);
}

// The mutex is not recursive and stays locked during emit, so the sink must not call back into
// this object on the same thread.
void AgentEvents::emit_agent_event(const std::string& tab, const std::optional<ordered_json>& payload) {
    std::lock_guard lock(deltas_mutex_);
    if (auto held = take_pending_delta(tab)) send(tab, *held);
    if (payload) sink_->emit(std::string(kAgentEvent), *payload);
}

void AgentEvents::send_agent_event(const std::string& tab, AgentEvent event) {
    if (!is_delta(event)) {
        auto payload = write_agent_event(tab, event);
        // An event that cannot be written still lets the held text out.
        emit_agent_event(tab, payload ? std::optional<ordered_json>(std::move(*payload)) : std::nullopt);
        return;
    }
    const bool thinking = std::holds_alternative<agent_event::ThinkingDelta>(event);
    std::string& piece = thinking ? std::get<agent_event::ThinkingDelta>(event).text
                                  : std::get<agent_event::TextDelta>(event).text;
    std::lock_guard lock(deltas_mutex_);
    std::optional<AgentEvent> earlier;
    // With text "ab" held, a reasoning piece "c" takes "ab" out to be sent now and starts a run of
    // its own.
    if (auto it = pending_.find(tab); it != pending_.end() && it->second.thinking != thinking)
        earlier = take_pending_delta(tab);
    auto [it, inserted] = pending_.try_emplace(tab, PendingDelta{thinking, {}});
    const bool was_empty = it->second.text.empty();
    it->second.text += piece;
    // The earlier kind goes out before anything later of the tab.
    if (earlier) send(tab, *earlier);
    // Only a run's first text starts a timer: pieces at 0, 10 and 30 ms leave as one event at
    // about 40 ms.
    if (was_empty) flush_later(tab);
}

void AgentEvents::emit_agent_update(const std::string& tab, ordered_json payload) {
    emit_agent_event(tab, std::move(payload));
}

// Unlike send_agent_event, a text piece given here is not held; it follows the tab's held text as
// its own event.
void AgentEvents::emit_agent_entry(const std::string& tab, const AgentEvent& event) {
    auto payload = write_agent_event(tab, event);
    emit_agent_event(tab, payload ? std::optional<ordered_json>(std::move(*payload)) : std::nullopt);
}

void AgentEvents::flush_later(const std::string& tab) {
    // The coroutine takes its values as parameters, which live in its frame, because the lambda
    // itself is gone before the timer fires. The shared pointer keeps this object alive until
    // then, so it must be owned by one.
    runtime_->spawn([](std::shared_ptr<AgentEvents> self, std::string tab) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, self->merge_window_);
        co_await timer.async_wait(boost::asio::use_awaitable);
        self->emit_agent_event(tab, std::nullopt);
    }(shared_from_this(), tab));
}

}  // namespace trelvin::app::sessions
