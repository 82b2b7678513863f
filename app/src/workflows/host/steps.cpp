/*
 * Carries out the parts of a workflow run that reach into the application: running a check command
 * as a background job, fingerprinting a folder's changes, and putting an approval step to whoever
 * decides it. The check and the change test both get their folder from run_folder, which looks the
 * tab up anew through run_tab on each call, so a tab closed in the middle of a run is met with the
 * run's own folder. An approval is worded first, and only a step that has wording is held for a
 * decision.
 */
#include "workflows/host/steps.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>

#include "approvals/hold.hpp"
#include "review/cross_review/change_set.hpp"
#include "sessions/session.hpp"
#include "sharing/savings.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::workflows {

namespace {

constexpr std::string_view kStoppedSummary = "stopped";

}  // namespace

boost::asio::awaitable<sessions::SessionPtr> run_tab(sessions::SessionsManager& manager, const Run& run) {
    co_return co_await sessions::find_session(manager, run.session);
}

// The run's recorded space is the fallback. With run.space "/a" and an open tab whose space is
// "/b" the answer is "/b"; with the tab closed, or open without a space, it is "/a". The path is
// copied out, so nothing points into the tab's state once the read guard ends.
boost::asio::awaitable<std::filesystem::path> run_folder(sessions::SessionsManager& manager, const Run& run) {
    std::filesystem::path folder = run.space;
    if (auto tab = co_await run_tab(manager, run)) {
        auto state = co_await tab->state.read();
        if (state->space) folder = *state->space;
    }
    co_return folder;
}

// The run and the command are taken by value because the coroutine outlives its call expression.
// parts.manager stays a reference, so the manager must live until the check has ended.
boost::asio::awaitable<review::CheckRun> run_step_check(StepCheckParts parts, Run run, std::string command,
                                                        std::uint64_t timeout_secs) {
    // Taken before the folder lookup, so the duration given to check_run_of covers that wait as
    // well, on the stopped path and the finished one alike.
    const auto started = util::monotonic_now();
    std::filesystem::path folder = co_await run_folder(parts.manager, run);
    using namespace boost::asio::experimental::awaitable_operators;
    // Shared between the background job and the race below: stopping the job cancels this token,
    // which completes the race's right-hand side and cancels the command.
    auto stop = std::make_shared<CancelToken>();
    calls::BackgroundJobRun job(fmt::format("Workflow {}: {}", run.workflow.name, command), parts.report,
                                stop);
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(timeout_secs));
    // Stopped from the jobs list, the step fails and waits for the person.
    auto raced =
        co_await (review::run_check_command(folder, command, limit, parts.options) || stop->cancelled());
    // Index 1 is the right operand, stop->cancelled(), so the command had not finished first.
    // Index 0 holds the command's outcome.
    if (raced.index() == 1) {
        job.stopped();
        review::CheckRun stopped =
            review::check_run_of(command, review::CheckOutcome{std::string(kStoppedSummary), false, {}},
                                 util::monotonic_now() - started);
        // The flag tells a stopped check from one that ran and failed. This path returns before
        // the saving is recorded, so a stopped check counts for none.
        stopped.stopped = true;
        co_return stopped;
    }
    review::CheckOutcome outcome = std::get<0>(std::move(raced));
    // A check's bytes are whatever the tools wrote; what is kept is text.
    outcome.output = util::from_utf8_lossy(outcome.output);
    review::CheckRun result = review::check_run_of(command, outcome, util::monotonic_now() - started);
    if (result.passed)
        job.done();
    else
        job.failed(result.summary);
    // The tab is looked up again because it may have closed while the command ran. Passed and
    // failed checks are both recorded.
    if (auto tab = co_await run_tab(parts.manager, run))
        co_await sharing::record_saving(parts.manager, *tab, "check", std::nullopt, std::nullopt);
    co_return result;
}

boost::asio::awaitable<std::optional<std::uint64_t>> folder_has_changes(sessions::SessionsManager& manager,
                                                                        Run run) {
    std::filesystem::path folder = co_await run_folder(manager, run);
    auto changes = co_await review::diff_since_base(manager.runtime(), folder);
    // No changes and no answer from git both come back as none, so a caller cannot tell them
    // apart.
    if (!changes) co_return std::nullopt;
    co_return changes->fingerprint;
}

// The index counts from 0 and the text from 1: index 0 of three steps reads "step 1 of 3". The
// bounds test comes before either use of steps[index].
std::optional<std::string> step_approval_text(const Run& run, std::size_t index) {
    const auto& steps = run.workflow.steps;
    if (index >= steps.size()) return std::nullopt;
    return fmt::format("Workflow \u201c{}\u201d, step {} of {}: {}\n\n{}", run.workflow.name, index + 1,
                       steps.size(), steps[index].title, steps[index].message);
}

// Here an index past the end throws from at() instead of giving none, so callers check the range
// first; ask_step_approval does so by asking for the text before this.
json::ordered_json step_approval_input(const Run& run, std::size_t index) {
    const Step& step = run.workflow.steps.at(index);
    json::ordered_json input = json::ordered_json::object();
    input["kind"] = "workflow_gate";
    input["title"] = fmt::format("Approve workflow step \u201c{}\u201d", step.title);
    json::ordered_json raw = json::ordered_json::object();
    raw["workflow"] = run.workflow.name;
    raw["step"] = step.title;
    raw["message"] = step.message;
    raw["branch"] = run.branch;
    input["rawInput"] = std::move(raw);
    return input;
}

// None means nobody was asked, which differs from false, a decision against the step. Callers must
// keep the two apart.
boost::asio::awaitable<std::optional<bool>> ask_step_approval(approvals::ApprovalsPtr registry, Run run,
                                                              std::size_t index) {
    if (!run.parent) co_return std::nullopt;
    auto text = step_approval_text(run, index);
    if (!text) co_return std::nullopt;
    // run.session is copied, not moved, since step_approval_input still reads the run further down
    // in the same initializer.
    approvals::HeldCall held{.tab = run.session,
                             .registry = std::move(registry),
                             .connection = "Workflow",
                             .text = std::move(*text),
                             .call = step_approval_input(run, index)};
    approvals::HoldOutcome outcome = co_await approvals::hold_tool_call(std::move(held));
    co_return outcome.approved;
}

}  // namespace trelvin::app::workflows
