#pragma once
// What moves a run on from outside the run loop: one decision on its
// current step (approve, fix, retry, skip, stop, nudge), and the resume of
// a run that stopped, failed or was cut short, from a chosen step. Each
// step reads the run afresh and changes it only through apply_run_change;
// no engine lock is held while the host is awaited.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>

#include "json/record.hpp"
#include "workflows/engine.hpp"
#include "workflows/host.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

// The run after a decision, and the action the caller's run loop goes on from.
struct Decided {
    Run run;
    NextAction action;
};
using DecisionResult = std::expected<Decided, Refusal>;

// The action words as the window sends them, in the enumeration's order.
json::ReadResult<void> read_value(const json::Node& node, WorkflowAction& out);

// `who` is "you" for the person, else the acting agent's name. The caller
// runs run_workflow from the answer's action in a task of its own.
boost::asio::awaitable<DecisionResult> unstick_workflow_run(WorkflowEngine& engine, WorkflowHost& host,
                                                            std::string run_id, std::string who,
                                                            std::string note, WorkflowAction action);

// Puts `record` (or the engine's newer copy of the same run) back as its
// tab's live run from step `from` (from 0); never waits. The caller sets
// the run's parent and runs advance_workflow_run for the tab.
std::expected<Run, Refusal> resume_workflow_run(WorkflowEngine& engine, WorkflowHost& host, Run record,
                                                std::size_t from);

}  // namespace trelvin::app::workflows
