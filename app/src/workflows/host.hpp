#pragma once
// What the engine needs of the application, as fourteen operations in a
// fixed order. The engine never touches tabs, agents, the configuration
// folder, notifications or the front-end itself: it hands the host a copy
// of the run each operation concerns and awaits or drops what comes back.
//
// The asynchronous operations are lazy: they start when awaited, and
// dropping one (the losing side of `||`) abandons its work through Asio's
// cancellation. They take their arguments by value, so an operation owns
// what it reads however late it is awaited. The immediate ones read their
// arguments during the call; the host copies what it keeps.
//
// No operation reports an error to the engine, and none takes an engine
// lock: `save_run` is called under the engine's `active_runs` lock, so it
// must neither wait nor call back into the engine.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "review/checks/results.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

// Why a check's runner counts as changed: a short text naming what changed,
// or the scan's note when it could not finish.
struct RunnerChange {
    std::string text;
    // The scan could not finish: nothing says whether the runner changed.
    bool unfinished = false;
    bool operator==(const RunnerChange&) const = default;
};

// The parent's answer on an approval step.
enum class StepApproval : std::uint8_t { Refused = 0, Approved = 1, NobodyAsked = 2 };

class WorkflowHost {
public:
    WorkflowHost() = default;
    WorkflowHost(const WorkflowHost&) = delete;
    WorkflowHost& operator=(const WorkflowHost&) = delete;
    virtual ~WorkflowHost() = default;

    // 0. The check in the run's tab folder under the time limit; a command
    // that could not run gives a CheckRun with `infra` set.
    virtual boost::asio::awaitable<review::CheckRun> run_step_check(Run run, std::string command,
                                                                    std::uint64_t timeout_secs) = 0;
    // 1. A number for the tab folder's changes since the merge base; none
    // when no diff can be made. Only compared for equality.
    virtual boost::asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run run) = 0;
    // 2. None when the changes touch nothing that defines how the command
    // runs; else what changed, or that the scan could not finish.
    virtual boost::asio::awaitable<std::optional<RunnerChange>> changed_runner_files(Run run,
                                                                                     std::string command) = 0;
    // 3. Equal for equal runner files, different when any of them changed.
    virtual boost::asio::awaitable<std::string> runner_files_fingerprint(Run run, std::string command) = 0;
    // 4. The tab is open and its agent is in a turn.
    virtual boost::asio::awaitable<bool> tab_busy(Run run) = 0;
    // 5. Starts a turn with the text and completes once it has started;
    // nothing for a tab that is not open.
    virtual boost::asio::awaitable<void> prompt_tab(Run run, std::string text) = 0;
    // 6. Makes the run durable and tells the front-end. Under the engine's
    // lock, in change order: never waits, never touches a file here.
    virtual void save_run(const Run& run) = 0;
    // 7., 8. and 12. carry out a change's effects once it was saved, in
    // their order, and never call back into the engine while doing so.
    virtual void record_run_event(const Run& run, const json::ordered_json& event) = 0;
    virtual void notify_person(const Run& run, const std::string& text) = 0;
    // 9. Once each time a change gave the run an end it did not have.
    virtual void run_finished(const Run& run) = 0;
    // 10. Stops the tab's turn and gives the tab the text.
    virtual boost::asio::awaitable<void> stop_tab(Run run, std::string text) = 0;
    virtual void audit_workflow_decision(const Run& run, const std::string& first,
                                         const std::string& second) = 0;
    // Nothing when the run has no parent.
    virtual void message_parent(const Run& run, const std::string& text) = 0;
    // 13. NobodyAsked at once without a parent or for an index past the end.
    virtual boost::asio::awaitable<StepApproval> ask_step_approval(Run run, std::size_t index) = 0;
};

using WorkflowHostPtr = std::shared_ptr<WorkflowHost>;

}  // namespace trelvin::app::workflows
