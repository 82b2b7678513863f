/*
 * Lets the session code hold an agent's tool call through the approvals flow: the call's fields
 * move into a HeldCall, the flow is awaited, and its outcome is copied back into the sessions
 * type.
 */
#include "approvals/gate.hpp"

#include <utility>

#include "approvals/hold.hpp"

namespace trelvin::app::approvals {

namespace {

class ApprovalsGate final : public sessions::PermissionGate {
public:
    explicit ApprovalsGate(ApprovalsPtr registry) : registry_(std::move(registry)) {}

    boost::asio::awaitable<sessions::HoldOutcome> hold_tool_call(sessions::HeldToolCall call) override {
        HeldCall held{std::move(call.tab),       registry_,
                      std::move(call.agent),     std::move(call.preview),
                      std::move(call.tool_call), std::move(call.options)};
        // The namespace is spelled out because a bare hold_tool_call would find this member
        // function first.
        approvals::HoldOutcome outcome = co_await approvals::hold_tool_call(std::move(held));
        co_return sessions::HoldOutcome{outcome.approved, outcome.approved_elsewhere, outcome.cancelled,
                                        std::move(outcome.option)};
    }

    void record_decision(const std::string& agent, const std::string& tab, const std::string& text) override {
        // Takes no hold and waits for nobody; without an audit hook the decision leaves no record
        // here.
        if (registry_->audit_hook)
            registry_->audit_hook(
                new_held_call(agent, tab, text, "tool-permission", db::WriteDecision::Approved));
    }

private:
    ApprovalsPtr registry_;
};

}  // namespace

std::shared_ptr<sessions::PermissionGate> approvals_gate(ApprovalsPtr registry) {
    return std::make_shared<ApprovalsGate>(std::move(registry));
}

}  // namespace trelvin::app::approvals
