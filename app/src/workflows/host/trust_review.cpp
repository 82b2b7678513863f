/*
 * Puts an untrusted workflow's commands up for a decision and starts the workflow once they are
 * approved. The tab's opener and the worded question are prepared first and travel in a
 * ReviewedStart, which the review task owns while it waits. After an approval the workflow is
 * listed afresh and launched only if its commands still match the reviewed fingerprint. Each
 * ending short of a started run sets a reason, and one message to the tab reports it.
 */
#include "workflows/host/trust_review.hpp"

#include <fmt/format.h>

#include <utility>

#include "approvals/hold.hpp"
#include "sessions/manager.hpp"
#include "workflows/host/host.hpp"
#include "workflows/listing.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;

// None covers four cases alike: the tab is gone, it has no parent, the parent is not proven, or
// the parent's tab has closed.
asio::awaitable<std::optional<OpeningAgent>> opening_agent_of_tab(WorkflowServices& app,
                                                                  std::string session) {
    auto tab = co_await sessions::find_session(*app.sessions, session);
    if (!tab) co_return std::nullopt;
    std::optional<std::string> parent;
    {
        // The parent's id is copied out and the guard released at the end of this block, so the
        // two tabs' states are never held at the same time.
        auto held = co_await tab->state.read();
        if (held->parent && held->parent_proven) parent = held->parent;
    }
    if (!parent) co_return std::nullopt;
    auto parent_tab = co_await sessions::find_session(*app.sessions, *parent);
    if (!parent_tab) co_return std::nullopt;
    auto held = co_await parent_tab->state.read();
    co_return OpeningAgent{*parent, held->agent_name};
}

// Words the same commands twice. Steps "build" with "make" and "test" with "make test" give the
// lines "- build: make" and "- test: make test" in the text, and "make ; make test" as the command
// in the input.
TrustReview ask_to_trust_workflow(const Workflow& workflow) {
    std::string lines;
    std::string joined;
    for (const auto& [step, command] : check_commands(workflow)) {
        if (!lines.empty()) lines += '\n';
        lines += fmt::format("- {}: {}", step, command);
        if (!joined.empty()) joined += " ; ";
        joined += command;
    }
    TrustReview review;
    review.text = fmt::format(
        "Workflow “{}”: Trelvin runs these commands itself, outside the approval gate, once trusted.\n\n{}",
        workflow.name, lines);
    review.input = json::ordered_json::object();
    review.input["kind"] = "workflow_trust";
    review.input["title"] = fmt::format("Trust workflow “{}”", workflow.name);
    review.input["rawInput"] = json::ordered_json{{"command", joined}};
    return review;
}

asio::awaitable<void> start_after_trust_review(std::shared_ptr<WorkflowServices> app, ReviewedStart start) {
    // The fields are copied because start is needed again after the decision, for the launch and
    // for the message.
    approvals::HeldCall held{.tab = start.session,
                             .registry = app->approvals,
                             .connection = start.agent_name,
                             .text = start.review.text,
                             .call = start.review.input};
    auto hold_op = approvals::hold_tool_call(std::move(held));
    const approvals::HoldOutcome decided = co_await std::move(hold_op);

    // Stays empty only on the path that returns after a successful start; the other branches fill
    // it before the message is sent.
    std::string reason;
    if (!decided.approved) {
        reason = "its commands were not approved";
    } else {
        // The decision can take any length of time, so the definitions are read again instead of
        // relying on what was there when the question was asked. The lambda owns its copy of the
        // folder.
        auto list = [folder = start.folder] { return list_workflows(folder); };
        auto list_op = app->runtime->run_blocking(std::move(list));
        std::vector<Workflow> listed = co_await std::move(list_op);
        std::optional<Workflow> found;
        // Id and fingerprint must both match. A workflow deleted meanwhile and one whose commands
        // changed both leave found empty and get the same reason.
        for (auto& workflow : listed)
            if (workflow.id == start.id && workflow_commands_fingerprint(workflow) == start.fingerprint) {
                found = std::move(workflow);
                break;
            }
        if (!found) {
            reason = "its commands changed while they were reviewed";
        } else {
            // The opening agent's yes starts this run only; the person's
            // yes is remembered for the workflow's later runs too.
            if (!decided.by_parent) {
                // The workflow is copied into the lambda because *found is moved into the launch
                // afterwards. Trust is recorded before the launch, so it remains even if the
                // launch is then refused.
                auto trust = [workflow = *found] { trust_workflow(workflow); };
                auto trust_op = app->runtime->run_blocking(std::move(trust));
                co_await std::move(trust_op);
            }
            // The reviewed fingerprint carries the approval into the launch. When the opening
            // agent decided, nothing was recorded as trust, so this argument is all that tells the
            // launch of it.
            auto launch_op =
                launch_workflow(std::move(*found), start.opener, app, start.session, start.agent_name,
                                start.folder, start.note, start.fingerprint, start.incognito);
            StartOutcome outcome = co_await std::move(launch_op);
            // A started run needs no message here. Of the other outcomes two bring their own
            // wording, and StartUntrusted, which has none, falls to the last branch.
            if (std::holds_alternative<StartStarted>(outcome)) co_return;
            if (const auto* other = std::get_if<StartOther>(&outcome))
                reason = other->message;
            else if (const auto* reviewing = std::get_if<StartReviewing>(&outcome))
                reason = reviewing->message;
            else
                reason = "its commands are not trusted";
        }
    }
    // The engine's sentences end in a full stop of their own.
    if (reason.ends_with('.')) reason.pop_back();
    // With the full stop removed above, "No such tab." gives "did not start: No such tab.]" with
    // one stop instead of two.
    emit_tab_message(*app, start.session,
                     fmt::format("[Workflow “{}” did not start: {}.]", start.name, reason));
}

}  // namespace trelvin::app::workflows
