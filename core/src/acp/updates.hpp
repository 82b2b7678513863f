#pragma once
// The agent's session/update notifications read into the system's own
// records. The reader is lenient: each member is taken only when it has the
// expected type, alternative keys used by different agent programs are tried,
// defaults fill the rest, and an update is dropped only when it lacks what
// identifies it.
#include "json/value.hpp"
#include "util/diff.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trelvin::acp {

using json::ordered_json;

using util::Diff;

struct PlanEntry {
    std::string content{};
    std::string status{};  // "pending" when the agent gave none
    bool operator==(const PlanEntry&) const = default;
};

struct AgentMessageChunk {
    std::string text{};
    bool operator==(const AgentMessageChunk&) const = default;
};
struct AgentThoughtChunk {
    std::string text{};
    bool operator==(const AgentThoughtChunk&) const = default;
};
// A tool call without a final status (new, pending, running).
struct ToolCall {
    std::string tool_call_id{};
    std::string title{};
    std::optional<Diff> diff{};
    std::optional<std::string> parent_id{};  // the sub-agent's starting tool call
    std::optional<ordered_json> raw_input{};
    std::string kind{};  // "read", "edit", "execute", … as the agent names it
    bool operator==(const ToolCall&) const = default;
};
// A tool call with a final status: "completed", "cancelled", "failed", "error".
struct ToolResult {
    std::string tool_call_id{};
    std::string status{};
    std::string output{};
    std::optional<Diff> diff{};
    // The call itself, when it arrived already finished with its title.
    std::optional<ToolCall> call{};
    bool operator==(const ToolResult&) const = default;
};
struct PlanText {
    std::string text{};
    bool operator==(const PlanText&) const = default;
};
struct Plan {
    std::vector<PlanEntry> entries{};
    bool operator==(const Plan&) const = default;
};
struct AsyncTaskSpawned {
    std::string task_id{};
    std::string description{};
    std::optional<std::string> output_file_path{};
    bool operator==(const AsyncTaskSpawned&) const = default;
};
struct AsyncTaskEnded {
    std::string task_id{};
    bool operator==(const AsyncTaskEnded&) const = default;
};
struct UsageUpdate {
    std::uint64_t used = 0;  // the agent's figures for its context in use and its size
    std::uint64_t size = 0;
    bool has_cost = false;
    bool other_origin = false;  // reported for another party (a peer, an observer, ...)
    bool operator==(const UsageUpdate&) const = default;
};

using SessionUpdate = std::variant<AgentMessageChunk, AgentThoughtChunk, ToolCall, ToolResult, PlanText, Plan,
                                   AsyncTaskSpawned, AsyncTaskEnded, UsageUpdate>;

// The params of one session/update notification; none for kinds the system
// does not use and for updates missing what identifies them.
std::optional<SessionUpdate> read_session_update(const ordered_json& params);

// The text of a protocol content value: texts, arrays (non-empty parts joined
// by "\n"), objects by "text", nested "content" or "path".
std::string content_text(const ordered_json& value);

// The first file change in a tool call's content.
std::optional<Diff> find_diff(const ordered_json& value);

// The entries of a plan's "entries" array.
std::vector<PlanEntry> plan_entries(const ordered_json& items);

}  // namespace trelvin::acp
