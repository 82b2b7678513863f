#include "schedules/run.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "events/desktop_notices.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "phone/notices.hpp"
#include "review/checks/after_turn.hpp"
#include "schedules/run_tab.hpp"
#include "schedules/run_tabs_closing.hpp"
#include "schedules/store.hpp"
#include "schedules/validate.hpp"
#include "schedules/workflow_job.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/spend.hpp"
#include "sessions/tab_info.hpp"
#include "sessions/transcript.hpp"
#include "tabs/turn.hpp"
#include "util/fs.hpp"

namespace trelvin::app::schedules {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string fetch_failed_note(std::string_view base) {
    return fmt::format("fetch failed or timed out: compared local {}", base);
}

namespace {

// Names git took as branches already: a job fetches the same base at every
// run, and the answer for a plain name does not depend on the repository.
class CheckedNames {
public:
    bool has(const std::string& name) {
        std::lock_guard lock(mutex_);
        return names_.contains(name);
    }
    void add(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (names_.size() >= kKept) names_.clear();
        names_.insert(name);
    }

private:
    static constexpr std::size_t kKept = 256;
    std::mutex mutex_;
    std::set<std::string> names_;
};

CheckedNames& checked_names() {
    static CheckedNames names;
    return names;
}

// The name when git itself takes it as a branch, or none: what reaches the
// fetch after "--end-of-options" is a plain branch name and nothing else.
// "@{…}" would have git read the reflog for another branch.
asio::awaitable<std::optional<std::string>> checked_branch(fs::path folder, std::string base) {
    if (base.empty() || base.starts_with('-') || base.find("@{") != std::string::npos) co_return std::nullopt;
    if (checked_names().has(base)) co_return base;
    std::vector<std::string> args = {"check-ref-format", "--branch", base};
    auto check = git::run_git(std::move(folder), std::move(args));
    auto checked = co_await std::move(check);
    if (!checked || *checked != base) co_return std::nullopt;
    checked_names().add(base);
    co_return base;
}

// The repository's own programs for the transport give way to these; the
// person's environment keeps GIT_TERMINAL_PROMPT=0 from the runner. The
// fetch always writes FETCH_HEAD, which is read back below.
std::vector<std::string> fetch_args(const std::string& base) {
    return {"-c",     "core.sshCommand=ssh -o BatchMode=yes",
            "-c",     "remote.origin.uploadpack=git-upload-pack",
            "-c",     "credential.helper=",
            "-c",     "fetch.writeFetchHead=true",
            "fetch",  "--quiet",
            "origin", "--end-of-options",
            base};
}

bool is_hex_id(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What the fetch just wrote for the base, read from FETCH_HEAD of a main
// checkout's own .git folder: the commit origin/<base> now names, without
// one more git process. None when the folder is not such a checkout or the
// first line is not the base's.
std::optional<std::string> fetched_head(const fs::path& folder, std::string_view base) {
    std::error_code ec;
    if (!fs::is_directory(folder / ".git", ec)) return std::nullopt;
    auto text = util::read_regular_file(folder / ".git" / "FETCH_HEAD", 64 * 1024);
    if (!text) return std::nullopt;
    std::string_view line = *text;
    line = line.substr(0, line.find('\n'));
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || !is_hex_id(line.substr(0, tab))) return std::nullopt;
    const std::string expected = fmt::format("\t\tbranch '{}' of ", base);
    if (line.substr(tab).substr(0, expected.size()) != expected) return std::nullopt;
    return std::string(line.substr(0, tab));
}

}  // namespace

asio::awaitable<HeadCheck> remote_head(fs::path folder, std::string base, std::chrono::milliseconds limit) {
    HeadCheck out;
    auto check = checked_branch(folder, base);
    std::optional<std::string> branch = co_await std::move(check);
    if (branch) {
        git::GitCall call{.folder = folder, .args = fetch_args(*branch), .limit = limit};
        auto fetch = git::git_call(std::move(call));
        auto fetched = co_await std::move(fetch);
        out.fetched = fetched.has_value();
        if (out.fetched) out.head = fetched_head(folder, *branch);
        if (out.head) co_return out;
    }
    // An unchecked base is looked up locally, where it can name no option.
    std::string ref = out.fetched ? "origin/" + *branch : std::move(base);
    std::vector<std::string> args = {"rev-parse", "--verify", "--quiet", "--end-of-options", std::move(ref)};
    auto rev_parse = git::run_git(std::move(folder), std::move(args));
    auto head = co_await std::move(rev_parse);
    if (head && !head->empty()) out.head = std::move(*head);
    co_return out;
}

RunOutcome add_check_result(RunOutcome outcome, const review::CheckView& check) {
    if (check.state == review::CheckState::Passed)
        return {outcome.status, fmt::format("{}{}checks passed", outcome.text, kDetailSeparator)};
    return {JobRunStatus::Failed, join_detail({std::move(outcome.text), check.summary})};
}

JobRun fallback_entry(std::string_view run_id, std::int64_t at, const RunOutcome& outcome,
                      const NotRecorded& why, std::optional<std::string> tab_name) {
    JobRun entry;
    entry.id = std::string(run_id);
    entry.at = at;
    entry.status = outcome.status;
    const std::string tail = why.why == NotRecorded::Why::EntryGone
                                 ? std::string(kJobDeletedNote)
                                 : fmt::format("not recorded: {}", why.reason);
    entry.detail = join_detail({outcome.text, tail});
    entry.tab = std::move(tab_name);
    return entry;
}

util::LocalDateTime run_local_time(std::int64_t at) {
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) {
        t = std::time(nullptr);
        ::localtime_r(&t, &tm);
    }
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, {tm.tm_hour, tm.tm_min}};
}

namespace {

std::int64_t entry_at(const Job& job, std::string_view run_id) {
    for (const JobRun& run : job.runs)
        if (run.id == run_id) return run.at;
    return 0;
}

// The updates block on jobs.json; each is made on the blocking pool. Built
// outside the coroutines: g++ 12 mishandles init-captures inside one.
auto skipped_job(events::EventSink* events, std::string job_id, std::string run_id,
                 std::vector<std::string> notes) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id), notes = std::move(notes)] {
        mark_run_skipped(events, job_id, run_id, notes);
    };
}
auto last_head_job(events::EventSink* events, std::string job_id, std::optional<std::string> head) {
    return [events, job_id = std::move(job_id), head = std::move(head)]() mutable {
        save_last_head(events, job_id, std::move(head));
    };
}
auto early_failure_job(events::EventSink* events, std::string job_id, std::string run_id, std::string text) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id), text = std::move(text)] {
        record_early_failure(events, job_id, run_id, text);
    };
}
auto result_job(events::EventSink* events, std::string job_id, std::string run_id, RunOutcome outcome,
                std::vector<std::string> notes) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id), outcome = std::move(outcome),
            notes = std::move(notes)]() mutable {
        return record_result(events, job_id, run_id, outcome.status, std::move(outcome.text),
                             std::move(notes));
    };
}
auto check_workflow_job(fs::path folder, JobWorkflow workflow) {
    return [folder = std::move(folder), workflow = std::move(workflow)] {
        return check_job_workflow(folder, workflow);
    };
}

// "This tab has used $… today, over your $… cap (list-price estimate)." or
// the token sentence.
std::string over_budget_reason(const sessions::SpendStatus& spend) {
    if (spend.cap.usd > 0 && spend.usd >= spend.cap.usd)
        return fmt::format("This tab has used ${:.2f} today, over your ${:.2f} cap (list-price estimate).",
                           spend.usd, spend.cap.usd);
    return fmt::format("This tab has used {} tokens today, over your {} token cap.", spend.tokens,
                       spend.cap.tokens);
}

// The budget stop, when the tab is paused over its cap while it is still
// the unattended run's: told in the tab, and the run's outcome.
asio::awaitable<std::optional<RunOutcome>> budget_stop(ScheduleServices& services, sessions::Session& tab) {
    // The caps are read before the tab's lock: the two are never held together.
    const sessions::Caps caps = services.sessions->neighbours().current_caps();
    const std::string day = sessions::today_local();
    sessions::SpendStatus spend;
    bool unattended = false;
    {
        auto state = co_await tab.state.read();
        spend = sessions::spend_status_of(*state, caps, day);
        unattended = state->unattended_allow.has_value();
    }
    if (!spend.paused || !unattended) co_return std::nullopt;
    const std::string message = fmt::format("Stopped: over budget. {}", over_budget_reason(spend));
    tab.transcript.note(sessions::TranscriptRole::Error, message);
    if (services.host_app && services.host_app->agent_events)
        services.host_app->agent_events->emit_agent_entry(tab.id, sessions::agent_event::Failed{message});
    if (services.events) {
        auto announce = sessions::emit_session_event(*services.sessions, *services.events, tab);
        co_await std::move(announce);
    }
    co_return RunOutcome{JobRunStatus::Failed,
                         fmt::format("stopped: over budget (${:.2f} list-price estimate)", spend.usd)};
}

// Failed turn, failed tab, then the tab's changes and their checks.
asio::awaitable<RunOutcome> judge_outcome(ScheduleServices& services, sessions::SessionPtr tab,
                                          std::optional<std::string> failure, bool tab_failed) {
    if (failure) co_return RunOutcome{JobRunStatus::Failed, fmt::format("failed: {}", *failure)};
    if (tab_failed) co_return RunOutcome{JobRunStatus::Failed, "failed"};
    std::optional<fs::path> folder;
    {
        auto state = co_await tab->state.read();
        folder = state->space;
    }
    if (!folder) co_return RunOutcome{JobRunStatus::Quiet, std::string(kNoChanges)};
    // The folder is a copy: git runs without the tab's lock.
    auto shortstat = git::diff_shortstat(*folder);
    std::optional<std::string> stat = co_await std::move(shortstat);
    if (!stat || *stat == kNoChanges) co_return RunOutcome{JobRunStatus::Quiet, std::string(kNoChanges)};
    RunOutcome outcome{JobRunStatus::Diff, std::move(*stat)};
    auto check = review::run_checks(services.review, tab, false, false);
    auto checked = co_await std::move(check);
    if (checked) outcome = add_check_result(std::move(outcome), *checked);
    co_return outcome;
}

// A push for the tab and a desktop notice titled with the job's name.
asio::awaitable<void> tell_person(ScheduleServices& services, const std::string& tab_id,
                                  const std::string& title, const JobRun& entry) {
    const auto kind =
        entry.status == JobRunStatus::Failed ? phone::AttentionKind::Failed : phone::AttentionKind::Done;
    services.phone->queue_phone_push(tab_id, kind, std::nullopt, entry.detail);
    std::string name = title;
    std::string body = entry.detail;
    auto notify = services.notices->notify(std::move(name), std::move(body));
    (void)co_await std::move(notify);
}

}  // namespace

asio::awaitable<void> run_scheduled_job(std::shared_ptr<ScheduleServices> services, Job job,
                                        std::string run_id, bool by_hand) {
    events::EventSink* events = services->events.get();
    async::Runtime& runtime = *services->runtime;
    std::vector<std::string> notes;

    auto find_base = git::base_branch(job.folder);
    const std::string base = co_await std::move(find_base);
    if (job.skip_if_unchanged && !by_hand) {
        auto look = remote_head(job.folder, base);
        HeadCheck check = co_await std::move(look);
        if (!check.fetched) notes.push_back(fetch_failed_note(base));
        if (check.head && job.last_head && *check.head == *job.last_head) {
            notes.emplace_back(kSkippedNote);
            auto skip = skipped_job(events, job.id, run_id, std::move(notes));
            co_await runtime.run_blocking(std::move(skip));
            co_return;
        }
        // Moved on before the work: a run that fails still counts as seen.
        auto save = last_head_job(events, job.id, std::move(check.head));
        co_await runtime.run_blocking(std::move(save));
    }

    std::optional<workflows::Workflow> workflow;
    if (job.workflow) {
        auto check = check_workflow_job(job.folder, *job.workflow);
        auto checked = co_await runtime.run_blocking(std::move(check));
        if (!checked) {
            auto fail = early_failure_job(events, job.id, run_id, std::move(checked.error()));
            co_await runtime.run_blocking(std::move(fail));
            co_return;
        }
        workflow = std::move(*checked);
    }

    const std::int64_t at = entry_at(job, run_id);
    auto open = open_run_tab(*services, job, run_id, run_local_time(at));
    auto opened = co_await std::move(open);
    if (!opened) {
        auto fail = early_failure_job(events, job.id, run_id, std::move(opened.error()));
        co_await runtime.run_blocking(std::move(fail));
        co_return;
    }
    const sessions::SessionPtr tab = std::move(*opened);

    std::optional<std::string> failure;
    if (workflow) {
        auto watch = run_job_workflow(services, job, run_id, tab, std::move(*workflow));
        failure = co_await std::move(watch);
    } else {
        tabs::TurnInput input{.prompt = job.prompt, .images = {}, .origin = std::string("schedule")};
        auto send = tabs::send_prompt(*services->tabs, tab, std::move(input));
        auto sent = co_await std::move(send);
        if (!sent) failure = std::move(sent.error());
    }

    bool tab_failed = false;
    std::string tab_name;
    std::optional<std::int64_t> saved;
    {
        auto state = co_await tab->state.read();
        tab_failed = state->status == sessions::TabStatus::Failed;
        tab_name = state->agent_name;
        saved = state->saved_id;
    }
    // Kept with the run, so that it opens once its tab is gone.
    if (saved) {
        auto keep = [events, job_id = job.id, run_id, id = *saved] {
            record_saved_conversation(events, job_id, run_id, id);
        };
        co_await runtime.run_blocking(std::move(keep));
    }

    auto stop = budget_stop(*services, *tab);
    std::optional<RunOutcome> stopped = co_await std::move(stop);
    RunOutcome outcome;
    if (stopped) {
        outcome = std::move(*stopped);
    } else {
        auto judge = judge_outcome(*services, tab, failure, tab_failed);
        outcome = co_await std::move(judge);
    }

    auto result = result_job(events, job.id, run_id, outcome, std::move(notes));
    auto recorded = co_await runtime.run_blocking(std::move(result));
    const JobRun entry =
        recorded ? std::move(*recorded) : fallback_entry(run_id, at, outcome, recorded.error(), tab_name);

    if (entry.status == JobRunStatus::Failed || entry.status == JobRunStatus::Diff) {
        auto tell = tell_person(*services, tab->id, job.name, entry);
        co_await std::move(tell);
    } else if (entry.status == JobRunStatus::Quiet && !entry.interactive) {
        auto archive = archive_run_tab(*services, job.id, run_id, tab_name);
        co_await std::move(archive);
    }
    auto close_old = close_old_run_tabs(*services, job.id);
    co_await std::move(close_old);
    auto prune = prune_deleted_jobs(*services);
    co_await std::move(prune);
}

}  // namespace trelvin::app::schedules
