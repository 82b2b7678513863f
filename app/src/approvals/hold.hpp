#pragma once
// Holding a call for a decision: the one flow between an agent's risky
// action and its execution. It passes the call at once (auto-approve, a
// copy allowance, the parent's own level), or registers a request and waits
// for the parent agent that opened the tab (a call beyond the parent's own
// level, while the person lets parents decide) or for the person, each with
// a time-out; it always ends with a yes or no.
//
// A hold whose tab's turn is stopped (the tab's cancel token), or whose task
// is abandoned (its agent died), leaves no trace: its request leaves the
// registry and its parent's list, "approval-resolved" is sent and the tab is
// no longer blocked.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acp/host.hpp"
#include "approvals/decision.hpp"
#include "approvals/registry.hpp"
#include "db/runner.hpp"
#include "json/value.hpp"
#include "sessions/tab_status.hpp"

namespace trelvin::app::sessions {
class Session;
}

namespace trelvin::app::approvals {

// One call to hold.
struct HoldInput {
    ApprovalsPtr registry;
    std::optional<std::string> tab;
    std::string connection;
    std::string text;
    std::string kind;
    std::optional<std::uint64_t> touches;
    UndoState undo;
    std::optional<db::WritePreview> preview;
    std::optional<json::ordered_json> call;
    // The agent's own answers to its permission request.
    std::vector<acp::PermissionOption> options;
};

struct HoldOutcome {
    bool approved = false;
    // Approved by someone other than the person at the desktop: the parent
    // agent, or a paired phone or remote browser.
    bool approved_elsewhere = false;
    // The parent agent answered, not the person anywhere.
    bool by_parent = false;
    // The tab's turn was stopped while the call waited: the agent is to be
    // answered "cancelled".
    bool cancelled = false;
    // The agent's option the person picked on the card.
    std::optional<std::string> option{};
};

boost::asio::awaitable<HoldOutcome> hold_for_decision(HoldInput input);

// What the agent host hands over for a permission request.
struct HeldCall {
    std::string tab;
    ApprovalsPtr registry;
    std::string connection;  // the agent's label
    std::string text;        // the title, two line feeds, the input as JSON
    json::ordered_json call;
    std::vector<acp::PermissionOption> options{};
};
// Held under the kind "tool"; `approved_elsewhere` says once-only.
boost::asio::awaitable<HoldOutcome> hold_tool_call(HeldCall held);

// The registry as the statement runner's approval gate: a schema change is
// held as "ddl", any other change as "write"; the calling tab comes from
// the call's context.
std::shared_ptr<db::ApprovalGate> write_approver(ApprovalsPtr registry);

// Sets the tab's status and who it waits on, then sends "session-event".
boost::asio::awaitable<void> mark_tab_waiting(Approvals& registry, sessions::Session& tab,
                                              sessions::TabStatus status,
                                              std::optional<std::string> waiting_on);

}  // namespace trelvin::app::approvals
