#pragma once
// Sub-agent runs: work that a tab's agent hands to a sub-agent of its own
// through a delegation tool. The sub-agent runs inside the agent program, so
// the records are built from the agent's tool calls alone: a delegating
// call starts a run, calls that carry its id as their parent count its
// steps, a "read_agent" call is linked to the background run it asks about,
// and the finished calls end the runs. Every change sends "subagent-event"
// (no payload). Records live until the sub-agent commands clear them;
// nothing is stored on disk.
//
// The list, the cancel tokens and the link map each have their own mutex,
// held only for one look-up or change; no two are held at once and none
// while an event is sent.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cancel/cancel.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"

namespace trelvin::app::sessions {

inline constexpr std::string_view kSubagentEvent = "subagent-event";

enum class SubagentState : std::uint8_t { Running, Done, Failed, Stopped };

// "running", "done", "failed", "stopped".
std::string_view subagent_state_word(SubagentState state);

struct Subagent {
    std::string id;  // "sa_" and a number
    std::string session;
    std::string title;
    std::string task;
    std::string model;
    SubagentState state = SubagentState::Running;
    std::uint32_t steps = 0;
    std::string activity;
    std::uint64_t tokens_in = 0;
    std::uint64_t tokens_out = 0;
    std::uint64_t started_ms = 0;
    std::optional<std::uint64_t> finished_ms;
    std::string output;
    bool background = false;
    bool operator==(const Subagent&) const = default;
};

// The record as the sub-agent list writes it ("finished_ms" null while it runs).
json::ordered_json subagent_json(const Subagent& run);

// The value under `key` when `object` is an object and the value a string.
std::optional<std::string> json_str(const json::ordered_json& object, std::string_view key);

class Subagents {
public:
    explicit Subagents(std::shared_ptr<events::EventSink> events) : events_(std::move(events)) {}

    // A tool call with no parent: records a run when its input delegates.
    void start_subagent(const std::string& tab, const std::string& call_id, const std::string& name,
                        const json::ordered_json& input);
    // A tool call inside a run: one more step, the call's name as activity.
    void count_subagent_step(const std::string& tab, const std::string& parent_id, const std::string& name);
    // A "read_agent" call asking about a run.
    void link_subagent_read(const std::string& tab, const std::string& call_id,
                            const json::ordered_json& input);
    // Every finished tool call.
    void settle_subagent_call(const std::string& tab, const std::string& call_id, const std::string& status,
                              const std::string& output);
    void finish_subagent(const std::string& id, SubagentState state, std::string output);
    // Cancels the tokens of the tab's running runs; the records stay.
    void cancel_subagents(const std::string& tab);
    // Ends the tab's running runs: stopped, or done for a background run at
    // the end of a turn (stopping false).
    void stop_subagents(const std::string& tab, bool stopping);
    void emit_subagent_event() const;

    std::vector<Subagent> list() const;
    // Removes the ended records.
    void clear_ended();
    // The token of a run that has not ended.
    std::shared_ptr<CancelToken> cancel_token(const std::string& id) const;

private:
    static std::string link_key(std::string_view tab, std::string_view id);
    std::optional<std::string> linked(const std::string& key) const;

    std::shared_ptr<events::EventSink> events_;
    mutable std::mutex list_mutex_;
    std::vector<Subagent> list_;
    mutable std::mutex cancels_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<CancelToken>>> cancels_;
    mutable std::mutex ids_mutex_;
    std::map<std::string, std::string> ids_;
    std::atomic<std::uint64_t> next_{1};
};

}  // namespace trelvin::app::sessions
