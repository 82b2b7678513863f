#pragma once
// "agent-event": everything an agent does in a tab reaches the window as
// one stream of these. Pieces of streamed text are merged per tab, so that a
// fast agent does not send one event per token: a run of pieces of one kind
// is held and goes out as one event when the merge window has passed since
// its first piece, or at once when anything else of that tab is sent.
//
// Every "agent-event" leaves through AgentEvents::emit_agent_event, which
// sends while holding "deltas lock", so a tab's held text and its later
// events reach the window in the order they were made.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace trelvin::app::sessions {

inline constexpr std::string_view kAgentEvent = "agent-event";
inline constexpr std::chrono::milliseconds kMergeWindow{40};

namespace agent_event {
struct TextDelta {
    std::string text;
};
struct Text {
    std::string text;
};
struct ThinkingDelta {
    std::string text;
};
struct ToolCall {
    std::string id;
    std::string name;
    json::ordered_json input;
    std::string tool_kind{};  // the key is left out when empty
};
struct ToolResult {
    std::string id;
    std::string name;
    std::string content;
    bool is_error = false;
    std::optional<json::ordered_json> data;
    // The key is left out when empty.
    std::vector<std::string> shots;
};
struct Usage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};
struct Done {
    std::string text;
};
struct Failed {
    std::string message;
};
struct Verified {
    std::string command;
    bool ok = false;
    std::string output;
};
struct Answered {};
struct Context {
    std::uint64_t used = 0;
    std::uint64_t size = 0;
};
}  // namespace agent_event

using AgentEvent =
    std::variant<agent_event::TextDelta, agent_event::Text, agent_event::ThinkingDelta, agent_event::ToolCall,
                 agent_event::ToolResult, agent_event::Usage, agent_event::Done, agent_event::Failed,
                 agent_event::Verified, agent_event::Answered, agent_event::Context>;

// "text_delta", "tool_call" …
std::string_view event_kind(const AgentEvent& event);

// {"session": tab, "kind": …, then the kind's keys}; refused when a text
// cannot be written as JSON (not UTF-8).
json::WriteResult<json::ordered_json> write_agent_event(const std::string& tab, const AgentEvent& event);

class AgentEvents : public std::enable_shared_from_this<AgentEvents> {
public:
    AgentEvents(async::Runtime& runtime, std::shared_ptr<events::EventSink> sink,
                std::chrono::milliseconds merge_window = kMergeWindow);

    // Sends the tab's held text (if any), then the payload (if any).
    void emit_agent_event(const std::string& tab, const std::optional<json::ordered_json>& payload);
    // The host's way to send: text and reasoning pieces are merged, every
    // other kind goes out at once.
    void send_agent_event(const std::string& tab, AgentEvent event);
    // A payload built by the caller, sent unchanged.
    void emit_agent_update(const std::string& tab, json::ordered_json payload);
    // Any kind, sent at once without merging.
    void emit_agent_entry(const std::string& tab, const AgentEvent& event);

private:
    struct PendingDelta {
        bool thinking = false;
        std::string text;
    };

    // "deltas lock" held.
    std::optional<AgentEvent> take_pending_delta(const std::string& tab);
    void send(const std::string& tab, const AgentEvent& event);
    void flush_later(const std::string& tab);

    async::Runtime* runtime_;
    std::shared_ptr<events::EventSink> sink_;
    const std::chrono::milliseconds merge_window_;
    std::mutex deltas_mutex_;  // "deltas lock"; held while sending
    std::unordered_map<std::string, PendingDelta> pending_;
};

}  // namespace trelvin::app::sessions
