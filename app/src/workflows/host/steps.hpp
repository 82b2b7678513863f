#pragma once
// A workflow run's check and approval steps and its looping steps' change
// test, as free functions over the run and the parts of the application
// they reach.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "approvals/registry.hpp"
#include "calls/background_job.hpp"
#include "json/value.hpp"
#include "review/checks/results.hpp"
#include "review/checks/run.hpp"
#include "sessions/manager.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

// The run's tab while it is open.
boost::asio::awaitable<sessions::SessionPtr> run_tab(sessions::SessionsManager& manager, const Run& run);
// The tab's own working folder, else the run's space.
boost::asio::awaitable<std::filesystem::path> run_folder(sessions::SessionsManager& manager, const Run& run);

struct StepCheckParts {
    sessions::SessionsManager& manager;
    calls::BackgroundReporter report;
    review::CheckRunOptions options{};
};

// Runs the command in the run's folder as the background job
// "Workflow <name>: <command>" and records a "check" saving for an open
// tab. Never fails: every failure is worded in the summary.
boost::asio::awaitable<review::CheckRun> run_step_check(StepCheckParts parts, Run run, std::string command,
                                                        std::uint64_t timeout_secs);

// The fingerprint of the folder's changes since its merge base; none
// without changes or when git answers nothing.
boost::asio::awaitable<std::optional<std::uint64_t>> folder_has_changes(sessions::SessionsManager& manager,
                                                                        Run run);

// "Workflow “<name>”, step <n> of <count>: <title>", a blank line, the
// step's message; none for an index past the end.
std::optional<std::string> step_approval_text(const Run& run, std::size_t index);
// {"kind": "workflow_gate", "title", "rawInput": {workflow, step, message, branch}}.
json::ordered_json step_approval_input(const Run& run, std::size_t index);

// The decision of the run's parent agent or the person on the step; none
// when nobody can be asked (no parent, an index past the end). Dropped
// while it waits, it leaves no request behind.
boost::asio::awaitable<std::optional<bool>> ask_step_approval(approvals::ApprovalsPtr registry, Run run,
                                                              std::size_t index);

}  // namespace trelvin::app::workflows
