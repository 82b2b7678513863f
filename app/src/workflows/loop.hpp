#pragma once
// The run loop: one pass from a run's next action through every action it
// leads to, until the run waits for something outside the engine (the
// agent's report, the person, the end of a busy turn). The loop holds only
// copies; every change goes through apply_run_change, and after each wait
// the stored run is read again so a late answer never lands on a run that
// moved on. The engine and the host outlive every call.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workflows/engine.hpp"
#include "workflows/host.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kRunnerChangedAfterApproval = "changed after you approved it";

// "run:index:pass:attempts", the key a running check's cancel is kept under.
std::string check_cancel_key(const Run& run, std::size_t index);
// "run:index:approval", the key of a parent approval that is being asked;
// the person deciding that step fires it (fire_check_cancel), which drops
// the parent's request.
std::string approval_cancel_key(std::string_view run_id, std::size_t index);

boost::asio::awaitable<void> run_workflow(NextAction action, WorkflowEngine& engine, WorkflowHost& host,
                                          std::string tab_id);

// To the tab's waiting workflow_step call, else as a prompt when the tab is
// idle, else kept as the run's queued text for the end of the busy turn.
boost::asio::awaitable<void> deliver_run_text(std::string text, WorkflowEngine& engine, WorkflowHost& host,
                                              std::string tab_id);

// The run's next step worked out and the loop run from it; after a launch
// or a resume.
boost::asio::awaitable<void> advance_workflow_run(WorkflowEngine& engine, WorkflowHost& host,
                                                  std::string tab_id);

// The loop from a step report's action, then the tab's reply slot of
// `generation` dropped when it is still that one.
boost::asio::awaitable<void> run_after_report(NextAction action, WorkflowEngine& engine, WorkflowHost& host,
                                              std::string tab_id, std::uint64_t generation);

}  // namespace trelvin::app::workflows
