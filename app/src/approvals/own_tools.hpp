#pragma once
// The app's own bridge tools as agent programs ask permission to call them:
// recognised under the names and metadata agents give them, described in
// the tool's own words, and let through by level where they only read or
// only talk to the person.
#include <optional>
#include <string>

#include "approvals/decision.hpp"
#include "approvals/level.hpp"
#include "json/value.hpp"

namespace trelvin::app::approvals {

// The name the bridge serves its tools under.
inline constexpr std::string_view kBridgeServer = "trelvin";

struct OwnToolCall {
    std::string tool;
    json::ordered_json arguments = json::ordered_json::object();
};

// The bridge tool a permission request's tool call names: a title or name
// "mcp__trelvin__<tool>", "mcp_trelvin_<tool>" or "Tool: trelvin/<tool>",
// or metadata naming the server "trelvin" and the tool. Only the bridge's
// own tool names count.
std::optional<OwnToolCall> own_tool_call(const json::ordered_json& call);

// True for a tool that only reads or only talks to the person, at the
// levels that let reads through (edits and above).
bool own_tool_passes(const OwnToolCall& call, ApprovalLevel level);

// The card: the tool's own words and its arguments.
Decision describe_own_tool(const OwnToolCall& call);

// The held call's text: "trelvin/<tool>", a blank line, the arguments.
std::string own_tool_text(const OwnToolCall& call);

}  // namespace trelvin::app::approvals
