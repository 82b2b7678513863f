#pragma once
// One call held for a decision, and its JSON form: the payload of
// "approval-request" and "approval-held". The last five fields never leave
// the process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/host.hpp"
#include "approvals/decision.hpp"
#include "db/runner.hpp"
#include "json/value.hpp"

namespace trelvin::app::approvals {

struct ApprovalRequest {
    std::string id;
    std::string connection;
    std::string sql;
    std::string kind;  // "ddl", "write" or "tool"
    std::optional<std::string> session;
    std::optional<std::uint64_t> touches;
    std::optional<db::WritePreview> preview;
    std::optional<bool> undoable;
    std::optional<std::string> undo_reason;
    bool copy = false;
    std::optional<Decision> decision;
    std::optional<std::string> waiting_on;
    std::optional<std::string> session_id;
    std::vector<std::string> asked_by;
    // The agent's own answers to its permission request, when it offered
    // any: the person may pick one of them.
    std::vector<acp::PermissionOption> options;
    // Internal.
    std::optional<std::string> parent_tab;
    std::optional<json::ordered_json> call;
    std::string code;
    std::string parent_name;
    std::string tab_agent;
};

// The compact JSON form, members in the record's order, internals left out;
// "options" only when the agent offered some.
json::ordered_json request_json(const ApprovalRequest& request);

// The request number of an id: the digits after every leading "ap_" (one
// optional "+"); anything else, or a number past 64 bits, is 0.
std::uint64_t approval_number(std::string_view id);
bool approval_id_less(std::string_view a, std::string_view b);

}  // namespace trelvin::app::approvals
