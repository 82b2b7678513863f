/*
 * Takes one tab's work from a finished turn or a request to a final check view. check_plan settles
 * whether a check may run and with which command; run_checks then claims a generation from the
 * shared Checks table, stores its views under that generation and races the confined command
 * against the stop signals. A run whose generation is no longer current ends before it sends an
 * event, a push or a cross-review. Facts about the tab are copied out of its state first, so its
 * read lock is not held while files are read or a command runs.
 */
#include "review/checks/after_turn.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <utility>

#include "calls/background_job.hpp"
#include "error/try.hpp"
#include "git/runner.hpp"
#include "review/checks/checks.hpp"
#include "review/checks/detect.hpp"
#include "review/checks/run.hpp"
#include "review/checks/settings.hpp"
#include "review/cross_review/change_set.hpp"
#include "review/cross_review/runs.hpp"
#include "review/cross_review/settings.hpp"
#include "review/pause.hpp"
#include "sessions/confinement.hpp"
#include "util/text.hpp"

namespace trelvin::app::review {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kCheckFailedPush = "Check failed: ";
// Doubles as a marker: run_checks compares the final summary with it to tell a stopped run from a
// failing one.
constexpr std::string_view kCancelled = "cancelled";

// A snapshot that may be stale after a wait, which is why the after-turn task takes a second one
// when its pause is over.
struct CheckedTab {
    std::optional<std::string> reviews;
    std::string group;
    std::optional<std::filesystem::path> folder;
    std::string agent;
    sessions::TabStatus status = sessions::TabStatus::Idle;
};

// The read guard lives until the coroutine returns, so the five fields belong to the same moment
// and the lock is gone when the caller goes on.
asio::awaitable<CheckedTab> copy_of(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    co_return CheckedTab{state->reviews, state->group, state->space, state->agent_name, state->status};
}

// A tab without a local folder has nothing to check: its setting is off.
asio::awaitable<SpaceCheck> read_space_check(ReviewServices& services, const CheckedTab& tab) {
    if (!tab.folder) co_return SpaceCheck{};
    auto read = [folder = *tab.folder, group = tab.group] { return folder_check_setting(folder, group); };
    co_return co_await services.runtime->run_blocking(std::move(read));
}

// The marks of the tool's configuration files that git ignores: no diff
// shows them, yet the tool reads them (.npmrc, a GNUmakefile).
asio::awaitable<ConfigMarks> ignored_config_marks(ReviewServices& services, const std::string& folder,
                                                  const std::string& command) {
    // With -z the names come unquoted and end in a zero byte, so a name with odd characters
    // arrives as it is. The closing "--" makes git take what follows as paths.
    std::vector<std::string> args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--"};
    for (std::string_view name : config_files_of_tool(command)) args.emplace_back(name);
    // No name was added, so the tool has no known files. Without this return git would get no path
    // at all and list everything it ignores.
    if (args.back() == "--") co_return ConfigMarks{};
    auto listed = co_await git::run_git(folder, std::move(args));
    if (!listed || listed->empty()) co_return ConfigMarks{};
    std::vector<std::string> names;
    for (std::string_view rest = *listed; !rest.empty();) {
        // ".npmrc\0.env\0" gives two names and then an empty rest. Should the last name lack its
        // zero byte, the break is what ends the loop: npos + 1 wraps to 0 and nothing would be
        // removed.
        const auto end = rest.find('\0');
        if (end != 0) names.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    auto mark = [folder = std::filesystem::path(folder), names = std::move(names)] {
        return config_file_marks(folder, names);
    };
    co_return co_await services.runtime->run_blocking(std::move(mark));
}

}  // namespace

// The order of the tests picks the refusal a person reads. `forced` lifts the off switch and
// nothing else: a reviewer's tab, a missing folder and a missing command still refuse.
asio::awaitable<std::expected<CheckPlan, std::string>> check_plan(ReviewServices& services,
                                                                  sessions::SessionPtr tab, bool forced) {
    const CheckedTab facts = co_await copy_of(*tab);
    if (facts.reviews) co_return std::unexpected(std::string(kReviewerNotChecked));
    const SpaceCheck setting = co_await read_space_check(services, facts);
    // A tab without a folder reads as off, so unforced it is refused here, and the folder message
    // below is reached by a forced check.
    if (!setting.on && !forced) co_return std::unexpected(std::string(kChecksOff));
    if (!facts.folder) co_return std::unexpected(std::string(kNoFolderToCheck));
    // A setting of blanks trims to empty and so falls through to detection like one never filled
    // in.
    std::string command(util::trim(setting.command));
    if (command.empty()) {
        auto detect = [folder = *facts.folder] { return detect_check_command(folder); };
        auto detected = co_await services.runtime->run_blocking(std::move(detect));
        if (!detected) co_return std::unexpected(std::string(kNoCheckCommand));
        command = std::move(*detected);
    }
    co_return CheckPlan{facts.folder->string(), std::move(command), facts.agent};
}

asio::awaitable<std::expected<CheckView, std::string>> run_checks(ReviewServicesPtr services,
                                                                  sessions::SessionPtr tab, bool forced,
                                                                  bool trust) {
    using namespace asio::experimental::awaitable_operators;
    auto planned = co_await check_plan(*services, tab, forced);
    CheckPlan plan = CO_TRY(std::move(planned));
    auto found = co_await diff_since_base(*services->runtime, plan.folder);
    if (!found) co_return std::unexpected(std::string(kNothingToCheck));
    const ChangeSet changes = std::move(*found);
    Checks& checks = *services->checks;
    // From here the tab belongs to this run: an older one has had its stop signal fired, and what
    // it still tries to store is refused.
    auto begun = checks.begin_check(tab->id, changes.fingerprint, forced);
    if (!begun) {
        const auto view = checks.check_view_of_tab(tab->id);
        // The change set was begun before. If it passed, cross-review gets another chance at it,
        // though the caller is still told that nothing was checked.
        if (view && view->state == CheckState::Passed) co_await cross_review_after_check(services, tab);
        co_return std::unexpected(std::string(kAlreadyChecked));
    }

    CheckView view{tab->id, CheckState::Checking, plan.command, fmt::format("Running {}", plan.command), {}};
    ConfigMarks marks = co_await ignored_config_marks(*services, plan.folder, plan.command);
    if (!trust) {
        // Reads the folder's makefiles for what they include.
        auto look = [command = plan.command, diff = changes.diff, files = changes.new_files,
                     folder = std::filesystem::path(plan.folder)] {
            return changed_check_config_files(command, diff, files, folder);
        };
        auto changed = co_await services->runtime->run_blocking(std::move(look));
        // The diff is asked first; the ignored files are compared when it names nothing. With no
        // marks recorded yet, the first ignored file found is enough to ask.
        if (!changed) changed = changed_config_mark(marks, checks.recorded_config_marks(tab->id));
        if (changed) {
            view.state = CheckState::Ask;
            view.summary = fmt::format("The agent changed how checks run ({})", *changed);
        }
    }
    // Marks are left alone while the person is being asked, so another untrusted check still sees
    // the difference and asks again. A trusted run records them, and they become the new baseline.
    if (view.state != CheckState::Ask) checks.record_config_marks(tab->id, std::move(marks));
    if (!checks.store_check_view(begun->generation, view)) co_return std::unexpected(std::string(kOvertaken));
    emit_check_event(*services->events, view);
    if (view.state == CheckState::Ask) co_return view;

    auto stop = std::make_shared<CancelToken>();
    calls::BackgroundJobRun job(fmt::format("Checking {}: {}", plan.agent, plan.command),
                                services->tabs->background_reporter(), stop);
    // The app's end stops the command as a newer check or the person would.
    // In a folder the agent wrote: its makefiles and scripts run confined.
    CheckRunOptions run_options;
    run_options.starter = sessions::confined_starter({.folder = std::filesystem::path(plan.folder)});
    // The first to finish ends the others, and the index tells which: 0 the command, 1 this
    // check's stop signal in the table, 2 the app's shutdown, 3 the stop handed to the background
    // job.
    auto outcome = co_await (
        run_check_command(plan.folder, plan.command, checks.command_limit, std::move(run_options)) ||
        begun->stop->cancelled() || services->shutdown->cancelled() || stop->cancelled());
    // A result counts when the command itself finished first; otherwise a cancelled outcome
    // without output takes its place.
    CheckOutcome result = outcome.index() == 0 ? std::get<0>(std::move(outcome))
                                               : CheckOutcome{std::string(kCancelled), false, {}};
    if (result.passed)
        job.done();
    else if (outcome.index() == 3)
        job.stopped();
    else
        job.failed(result.summary);
    view.state = result.passed ? CheckState::Passed : CheckState::Failed;
    view.summary = std::move(result.summary);
    view.output = std::move(result.output);
    // A newer check may have begun, or the tab been closed, while the command ran. The job has
    // been reported by then, but the view is dropped.
    if (!checks.store_check_view(begun->generation, view)) co_return std::unexpected(std::string(kOvertaken));
    emit_check_event(*services->events, view);
    if (view.state == CheckState::Passed) {
        // A run stopped by the person or by shutdown is stored as failed too, yet it sends no
        // push.
        co_await cross_review_after_check(services, tab);
    } else if (view.summary != kCancelled && services->phone) {
        services->phone->queue_phone_push(tab->id, phone::AttentionKind::Failed, std::nullopt,
                                          std::string(kCheckFailedPush) + plan.command);
    }
    co_return view;
}

asio::awaitable<void> checks_after_turn_task(ReviewServicesPtr services, sessions::SessionPtr tab,
                                             bool follow_up) {
    const CheckedTab facts = co_await copy_of(*tab);
    if (facts.reviews || !follow_up) co_return;
    if (!(co_await read_space_check(*services, facts)).on) co_return;
    // Copied out because `services` is moved away in the pause below, while the table is needed
    // for the wait's length and again afterwards.
    const auto checks = services->checks;
    // If this turn gets ticket 4 and another ends during the wait, the latest is 5: this task
    // drops out and the later one does the check.
    const std::uint64_t ticket = checks->note_turn_end(tab->id);
    services = co_await pause_holding_services_weakly(std::move(services), checks->after_turn_wait);
    if (!services) co_return;
    // The tab may have started again during the pause, so its status is read afresh; a working or
    // blocked tab has not rested.
    const CheckedTab now = co_await copy_of(*tab);
    if (now.status == sessions::TabStatus::Working || now.status == sessions::TabStatus::Blocked) co_return;
    if (!checks->turn_end_is_latest(tab->id, ticket)) co_return;
    (void)co_await run_checks(services, tab, false, false);
}

asio::awaitable<void> check_now_task(ReviewServicesPtr services, sessions::SessionPtr tab, bool trust) {
    auto run = co_await run_checks(std::move(services), std::move(tab), true, trust);
    if (!run) std::fputs(fmt::format("check: {}\n", run.error()).c_str(), stderr);
}

asio::awaitable<void> cross_review_after_check(ReviewServicesPtr services, sessions::SessionPtr tab) {
    std::string group;
    {
        // The inner block releases the read guard before the settings are read and the review
        // runs.
        auto held = co_await tab->state.read();
        group = held->group;
    }
    if (!(co_await read_space_review(*services, std::move(group))).on) co_return;
    auto run = co_await run_cross_review(services, tab, false);
    if (!run) std::fputs(fmt::format("cross-review after check: {}\n", run.error()).c_str(), stderr);
}

}  // namespace trelvin::app::review
