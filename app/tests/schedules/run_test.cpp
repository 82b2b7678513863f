// A scheduled job's whole run on the state the running application
// assembles: a real repository with a bare origin, the fake agent as the
// job's agent editing files in the run's own worktree, real checks, and
// recording doubles of the phones and the desktop's notifications.
#include "schedules/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "schedules/loop.hpp"
#include "schedules/run_tab.hpp"
#include "schedules/store.hpp"
#include "schedules/workflow_job.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/manager.hpp"
#include "sessions/spend.hpp"
#include "support/review_app_fixture.hpp"
#include "tabs/closing.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/slurp.hpp"
#include "util/clock.hpp"
#include "workflows/decisions.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/start.hpp"
#include "workflows/listing.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// 9:05 local time on some day: the run's entry is stamped with it.
constexpr std::int64_t kAt = 1'770'109'500;

// Records notifications instead of showing them. The run calls notify from the runtime's threads
// while the test's thread reads shown, so both take the same mutex.
class DesktopStandIn final : public state::DesktopNotices {
public:
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                    std::string body) override {
        // The lock is held to the end of the coroutine, which is fine as long as nothing in
        // between suspends. A co_await added below would carry the lock across a suspension,
        // perhaps to another thread.
        std::lock_guard lock(mutex_);
        shown_.emplace_back(std::move(title), std::move(body));
        co_return std::expected<void, std::string>{};
    }
    // Hands out a copy made under the lock, so a test can index it or take its back() while a run
    // goes on adding entries.
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

// This test script is what a check with an empty command finds. It just prints a line and exits 0,
// so a test that starts the app with "" gets "checks passed".
const std::string kPackage =
    R"({"name": "x", "version": "1.0.0", "scripts": {"test": "node -e \"console.log('tests ran')\""}})";

// Base of the tests that take a job from its stored entry to its end. A test calls start_app,
// stores a job, runs it and then reads the outcome back from jobs.json and the recording doubles.
class RunningAJob : public trelvin::testing::ReviewAppTest {
protected:
    // The npm project is committed before the push, so local main and origin's main start on the
    // same commit. The skip tests need that: they take the local head as the one the remote will
    // report.
    void SetUp() override {
        std::ofstream(repo_ / "package.json") << kPackage;
        git_.git(repo_, {"add", "package.json"});
        git_.git(repo_, {"commit", "-qm", "npm project"});
        origin_ = git_.init_bare("origin.git");
        git_.git(repo_, {"remote", "add", "origin", "file://" + origin_.string()});
        git_.git(repo_, {"push", "--quiet", "origin", "main"});
        // Has to be set before start_app, which assembles the state. The app and the tests then
        // share one object, so what the run sends shows up in desktop_.
        notices_ = desktop_;
    }

    // The worker plays `turn` for every prompt; checks are on with
    // `command` (detected when empty), or off without one.
    void start_app(const std::string& turn, std::optional<std::string> command = std::nullopt) {
        // An empty string and no value differ here: "" writes an entry that is on, with a blank
        // command, while nullopt writes "{}", with no entry for the repository. The key is the
        // canonical path, so a temporary folder reached through a symlink still gives the resolved
        // name.
        const std::string checks =
            command ? ordered_json({{fs::canonical(repo_).string(), {{"on", true}, {"command", *command}}}})
                          .dump()
                    : "{}";
        ReviewAppTest::start(turn, "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", "{}",
                             checks);
    }

    // The id "r1" must match the one start_run passes and entry() looks up. The entry is there
    // before the run starts, because the run updates an entry and does not add one; with none to
    // update, its result goes the way of fallback_entry.
    Job job() const {
        Job j;
        j.id = "j1";
        j.name = "nightly";
        j.space = "proj";
        j.folder = repo_;
        j.agent = "worker";
        j.prompt = "Tidy the README";
        j.on = true;
        JobRun r;
        r.id = "r1";
        r.at = kAt;
        r.detail = "starting";
        j.runs = {r};
        return j;
    }
    // The job as the scheduler stored it, and the copy the run is given.
    Job stored(Job j) {
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a Job.
        EXPECT_TRUE(write_jobs_file(jobs_file(), {j}));
        return j;
    }

    // Returns at once with the run going on a strand of its own, which leaves the test's thread
    // free to change files, decide steps or close tabs meanwhile. An exception out of the run is
    // kept in the future until get().
    std::future<void> start_run(Job j, bool by_hand = false) {
        return boost::asio::co_spawn(runtime_.make_strand(),
                                     run_scheduled_job(state_->schedules, std::move(j), "r1", by_hand),
                                     boost::asio::use_future);
    }
    void run(Job j, bool by_hand = false) {
        auto done = start_run(std::move(j), by_hand);
        // The time limit turns a run that hangs into a failed test. The get() after it rethrows
        // whatever the run threw, which wait_for alone would not show.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        done.get();
    }

    // A file that cannot be read comes back as an empty list, so a poll that meets one sees no job
    // and tries again.
    std::vector<Job> on_file() const { return read_jobs_file(jobs_file()).value_or(std::vector<Job>{}); }
    // Gives a default entry when "r1" is not on file. Polls can therefore call this at any moment:
    // the default has no tab and does not match the running detail.
    JobRun entry() const {
        for (const Job& j : on_file())
            for (const JobRun& r : j.runs)
                if (r.id == "r1") return r;
        return {};
    }
    // Both halves matter. The callers that wait for this go on to use the entry's tab, some by
    // dereferencing it without a further check.
    bool entry_running() const {
        const JobRun r = entry();
        return r.detail == kRunningDetail && r.tab.has_value();
    }
    std::string head_of(const std::string& ref) { return git_.git(repo_, {"rev-parse", ref}); }

    // The run's worktree, on its own branch named after the job and the
    // run's time.
    fs::path run_folder() {
        // An entry without a tab looks up the blank name. When no tab is found the result is an
        // empty path.
        const auto tab = tab_named(entry().tab.value_or(""));
        if (!tab) return {};
        // The lambda's captures live in the closure, not in the coroutine's frame. The closure is
        // a temporary that lasts to the end of this statement, so the pattern holds only because
        // finish waits for the coroutine here.
        return finish(runtime_, [&]() -> boost::asio::awaitable<fs::path> {
            co_return (co_await tab->state.read())->space.value_or(fs::path());
        }());
    }
    // The pause gives the test time to see the running entry and make its change before the turn
    // ends. A turn that ended at once could have its changes counted before the edit was made.
    static std::string slow_turn(int ms = 1500) { return worker_doing("  sleep " + std::to_string(ms)); }
    // Runs the job; `during` is done once its entry shows the tab running,
    // while the agent's slow turn goes on.
    void run_while(Job j, const std::function<void()>& during, bool by_hand = false) {
        // The order is start, wait for the tab, act, wait for the end. The action runs on the
        // test's own thread. A failed ASSERT leaves just this function, so callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE to stop as well.
        auto done = start_run(std::move(j), by_hand);
        ASSERT_TRUE(eventually([&] { return entry_running(); }));
        during();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        done.get();
    }
    // The agent's work: a line added to the README of the run's folder.
    // (The file tools write nothing under the app's data folder, where the
    // run's worktree lives, so the test stands in for the agent's edit.)
    void edit_readme() { std::ofstream(run_folder() / "README", std::ios::trunc) << "hello\nworld\n"; }

    // Looks the tab up by the name the entry keeps, not by its id. The result can be null, for
    // instance once the tab is closed, so tests assert on it before use.
    sessions::SessionPtr tab_named(const std::string& name) {
        return finish(runtime_, sessions::resolve_tab(*state_->sessions, name));
    }
    std::size_t open_tabs() { return finish(runtime_, sessions::list_sessions(*state_->sessions)).size(); }
    std::string active() { return finish(runtime_, sessions::active_tab_id(*state_->sessions)); }

    fs::path origin_;
    // Kept under its own type so that tests can call shown(). The copy given to notices_ in SetUp
    // points to the same object.
    std::shared_ptr<DesktopStandIn> desktop_ = std::make_shared<DesktopStandIn>();
};

TEST_F(RunningAJob, APromptJobWithChangesEndsWithItsDiffAndTellsThePersonOnce) {
    ASSERT_NO_FATAL_FAILURE(start_app(slow_turn(), ""));
    // Counted after the start, so the tabs the app opens for itself are in the figure and the
    // difference at the end is the run's doing alone.
    const std::size_t tabs_before = open_tabs();
    ASSERT_NO_FATAL_FAILURE(run_while(stored(job()), [&] { edit_readme(); }));

    const JobRun r = entry();
    EXPECT_EQ(r.status, JobRunStatus::Diff);
    // The README goes from one line to two, which git counts as one insertion and no deletion. The
    // check's result is joined on with the dot, as add_check_result does it.
    EXPECT_EQ(r.detail, "1 file changed, 1 insertion(+) · checks passed");
    ASSERT_TRUE(r.tab);
    // "running" came first, once the tab was there.
    bool saw_running = false;
    // The file holds just the latest detail, so the passing "running" state has to be looked for
    // in the events sent to the window. Each of them carries the list of jobs.
    for (const auto& jobs : window_->payloads(std::string(kSchedulesEvent)))
        saw_running = saw_running || jobs[0]["runs"][0]["detail"] == "running";
    EXPECT_TRUE(saw_running);

    const auto tab = tab_named(*r.tab);
    ASSERT_TRUE(tab);
    // Comparing the whole vector proves there was exactly one push. The number after the tab's id
    // goes with the outcome: 5 here for a diff, 4 in the tests of failed runs and 2 for a step
    // that waits.
    EXPECT_EQ(phone_->pushes(), (std::vector<std::string>{tab->id + " 5"}));
    EXPECT_EQ(phone_->texts(), (std::vector<std::string>{r.detail}));
    EXPECT_EQ(desktop_->shown(), (std::vector<std::pair<std::string, std::string>>{{"nightly", r.detail}}));
    // The tab stays for the person to read, behind the person's own.
    EXPECT_EQ(open_tabs(), tabs_before + 1);
    // The run's tab was opened while the worker's was active, and neither opening nor ending it
    // may take the person's place.
    EXPECT_EQ(active(), worker_->id);
    EXPECT_FALSE(r.archived);
}

TEST_F(RunningAJob, TheSkipTestComparesWithTheRemoteBranch) {
    // A turn without a pause will do, because nothing has to happen while these runs go on.
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    const std::string head = head_of("main");
    struct Case {
        std::string name;
        std::optional<std::string> last_head;
        bool by_hand;
        bool drop_origin;
        JobRunStatus status;
        std::string detail;
        std::optional<std::string> stored_head;
    };
    // Taken from the code's own function, so the "no origin" case checks where the note stands in
    // the detail and does not repeat its wording.
    const std::string note = fetch_failed_note("main");
    // A skip needs three things: a stored head, a head equal to it, and a run not started by hand.
    // The "no origin" case has to stay last, since it removes the remote for good and any case
    // after it would also run without one.
    const std::vector<Case> cases = {
        {"unchanged", head, false, false, JobRunStatus::Skipped, "skipped: nothing changed", head},
        {"unchanged, by hand", head, true, false, JobRunStatus::Quiet, "no changes", head},
        {"no head yet", std::nullopt, false, false, JobRunStatus::Quiet, "no changes", head},
        {"moved on", "0000000000000000000000000000000000000000", false, false, JobRunStatus::Quiet,
         "no changes", head},
        {"no origin", head, false, true, JobRunStatus::Skipped, note + " · skipped: nothing changed", head},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.drop_origin) git_.git(repo_, {"remote", "remove", "origin"});
        Job j = job();
        j.skip_if_unchanged = true;
        j.last_head = c.last_head;
        const std::size_t tabs_before = open_tabs();
        const std::size_t shown_before = desktop_->shown().size();
        run(stored(j), c.by_hand);
        EXPECT_EQ(entry().status, c.status);
        EXPECT_EQ(entry().detail, c.detail);
        // The head is stored after each of these runs, skipped or not. A job that began with no
        // head, or with another one, thus has something to compare next time.
        EXPECT_EQ(on_file().at(0).last_head, c.stored_head);
        // A skip opens no tab; a quiet run closes its own again.
        EXPECT_EQ(open_tabs(), tabs_before);
        EXPECT_EQ(desktop_->shown().size(), shown_before);
        // A skipped run has no tab to name. A quiet run's entry keeps the name of its tab even
        // after that tab is closed.
        EXPECT_EQ(entry().tab.has_value(), c.status != JobRunStatus::Skipped);
    }
}

TEST_F(RunningAJob, TheHeadComparedIsTheRemotesOnceFetched) {
    // Someone else pushed to origin; the local main stays behind.
    const fs::path other = git_.root() / "other";
    // A second clone plays the other person. Pushing from it moves origin's main without touching
    // any ref of the repository under test.
    git_.git(git_.root(), {"clone", "-q", "file://" + origin_.string(), other.string()});
    git_.commit(other, "NEWS", "news\n", "second");
    git_.git(other, {"push", "-q", "origin", "main"});
    const std::string remote = git_.git(other, {"rev-parse", "HEAD"});
    // Guards the test itself: with equal heads, an answer taken from the local branch would pass
    // as the remote's.
    ASSERT_NE(remote, head_of("main"));
    // A stale FETCH_HEAD the repository asks git not to rewrite is not believed.
    git_.git(repo_, {"config", "fetch.writeFetchHead", "false"});
    // The planted file names the local head. If the check read FETCH_HEAD after a fetch that did
    // not write it, it would return this old commit and still report success.
    std::ofstream(repo_ / ".git" / "FETCH_HEAD") << head_of("main") << "\t\tbranch 'main' of elsewhere\n";
    EXPECT_EQ(finish(runtime_, remote_head(repo_, "main")), (HeadCheck{remote, true}));
    // From a folder inside the checkout, the same through git.
    fs::create_directories(repo_ / "sub");
    // The subfolder has no .git entry of its own, so the repository must be found from further up.
    EXPECT_EQ(finish(runtime_, remote_head(repo_ / "sub", "main")), (HeadCheck{remote, true}));
    // With no such branch on the remote and none locally there is no head at all. This differs
    // from a failed fetch of an existing branch, which falls back to the local head.
    EXPECT_EQ(finish(runtime_, remote_head(repo_, "nosuch")), (HeadCheck{std::nullopt, false}));
}

TEST_F(RunningAJob, AHangingFetchIsEndedAndTheLocalBranchCompared) {
    // A remote over ssh whose ssh never answers.
    const fs::path bin = git_.root() / "bin";
    fs::create_directories(bin);
    // The script writes its own pid and then uses exec, so the sleep takes over that same pid.
    // Without exec the file would name the shell and not the process that hangs.
    const fs::path pid_file = git_.root() / "ssh.pid";
    const fs::path args_file = git_.root() / "ssh.args";
    std::ofstream(bin / "ssh") << "#!/bin/sh\necho \"$@\" > '" << args_file.string() << "'\necho $$ > '"
                               << pid_file.string() << "'\nexec sleep 60\n";
    fs::permissions(bin / "ssh", fs::perms::owner_all);
    // The host name is under .invalid, which is reserved and never resolves. Even if the real ssh
    // were run by mistake, the test would reach no machine.
    git_.git(repo_, {"remote", "set-url", "origin", "ssh://nowhere.invalid/repo.git"});
    // Copied into a string before the change, because setenv may invalidate the pointer getenv
    // returned. It is put back right after the call, before any check can leave the test early.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    // The limit of 1.5 seconds stands against a sleep of 60. Finishing within 10 seconds therefore
    // shows that the limit ended the fetch, with room to spare for a slow machine.
    const HeadCheck check = finish(runtime_, remote_head(repo_, "main", std::chrono::milliseconds(1500)));
    const auto took = std::chrono::steady_clock::now() - start;
    ::setenv("PATH", old_path.c_str(), 1);

    // The second field tells the two answers apart: the head is a real commit, but it is the local
    // branch's and nothing was fetched.
    EXPECT_EQ(check, (HeadCheck{head_of("main"), false}));
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_TRUE(fs::exists(pid_file));
    // In batch mode ssh fails where it would otherwise ask for a password or passphrase, which
    // nobody is there to type during a scheduled run.
    EXPECT_NE(trelvin::testing::slurp(args_file).find("BatchMode=yes"), std::string::npos);
    // Signal 0 sends nothing and just tests whether the pid exists. A process that has ended but
    // was not reaped still counts as existing, so the poll below succeeds only when both have
    // happened.
    const int pid = std::stoi(trelvin::testing::slurp(pid_file));
    // Ended and reaped with git's group: nothing is left of it.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(RunningAJob, AHostileBaseRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    const fs::path marker = git_.root() / "x";
    // The configured base has the form of a git option. Passed on as an argument of its own it
    // would name a program to run, and the marker file would show that it had.
    git_.git(repo_, {"config", "trelvin.base", "--upload-pack=touch " + marker.string()});
    // The repository's own programs for the transport are not used either.
    git_.git(repo_, {"config", "remote.origin.uploadpack", "touch " + marker.string() + "; git-upload-pack"});
    Job j = job();
    j.skip_if_unchanged = true;
    j.last_head = head_of("main");
    run(stored(j));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(repo_ / "x"));
    // The run still ends as a skip, so it found a head equal to main's in spite of the configured
    // base.
    EXPECT_EQ(entry().status, JobRunStatus::Skipped);

    // A name git does not take as a branch is never fetched.
    for (const std::string bad : {"--upload-pack=touch x", "a..b", "-x", ""}) {
        SCOPED_TRACE(bad);
        // The names break git's rules for branches in different ways: a leading dash, two dots in
        // a row, and no name at all. Each gives neither a fetch nor a head.
        const HeadCheck check = finish(runtime_, remote_head(repo_, bad));
        EXPECT_FALSE(check.fetched);
        EXPECT_FALSE(check.head);
    }
    EXPECT_FALSE(fs::exists(repo_ / "x"));
}

TEST_F(RunningAJob, TheOutcomeFollowsTheTurnTheChangesAndTheChecks) {
    // The check fails whenever it is run. The two cases without changes still end quiet, which
    // shows that its result has no part in a run that changed nothing.
    ASSERT_NO_FATAL_FAILURE(start_app(slow_turn(), "exit 3"));
    const std::string changed = "1 file changed, 1 insertion(+)";
    struct Case {
        std::string name;
        std::function<void()> during;
        JobRunStatus status;
        std::string detail;
        bool told;
        bool tab_kept;
    };
    // The last two cases differ just in the person's takeover during the turn. Status and detail
    // stay the same, but the tab is kept open and its entry is not archived.
    const std::vector<Case> cases = {
        {"failing checks", [&] { edit_readme(); }, JobRunStatus::Failed,
         changed + " · exit 3 failed (exit 3)", true, true},
        {"no change", [] {}, JobRunStatus::Quiet, "no changes", false, false},
        {"no change, taken over by the person", [&] { mark_job_run_interactive(nullptr, *entry().tab); },
         JobRunStatus::Quiet, "no changes", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t tabs_before = open_tabs();
        const std::size_t shown_before = desktop_->shown().size();
        // Storing the job again in each round replaces the file, so the entry is back at
        // "starting" with no tab and run_while cannot take the last round's state for this one's.
        ASSERT_NO_FATAL_FAILURE(run_while(stored(job()), c.during));
        const JobRun r = entry();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(open_tabs(), tabs_before + (c.tab_kept ? 1 : 0));
        EXPECT_EQ(r.archived, !c.tab_kept);
        const auto shown = desktop_->shown();
        // An ASSERT, because the next lines call back(), which must not be done on an empty list.
        ASSERT_EQ(shown.size(), shown_before + (c.told ? 1 : 0));
        if (c.told) {
            EXPECT_EQ(shown.back(), (std::pair<std::string, std::string>{"nightly", c.detail}));
            EXPECT_EQ(phone_->texts().back(), c.detail);
            EXPECT_TRUE(phone_->pushes().back().ends_with(" 4"));
        }
        // The next run starts from a clean folder.
        if (c.tab_kept) {
            const auto tab = tab_named(*r.tab);
            ASSERT_TRUE(tab);
            finish(runtime_, [&]() -> boost::asio::awaitable<void> {
                // Closed with the same parts the app uses, and then finish_tab_close settles the
                // rest. The parts are a local of the coroutine, so they outlive the awaited call.
                auto parts = tabs::close_parts(*state_->tabs);
                (void)co_await sessions::close_tab(*state_->sessions, tab->id, true, parts);
                (void)co_await tabs::finish_tab_close(*state_->tabs);
            }());
        }
    }
}

TEST_F(RunningAJob, AFailedTurnIsTheRunsFailure) {
    ASSERT_NO_FATAL_FAILURE(start_app(
        "on session/prompt\n  answer {\"error\":{\"code\":-32000,\"message\":\"the model is gone\"}}\n", ""));
    run(stored(job()));
    const JobRun r = entry();
    EXPECT_EQ(r.status, JobRunStatus::Failed);
    // Start and message are checked apart, so the wording in between is left open.
    EXPECT_TRUE(r.detail.starts_with("failed: ")) << r.detail;
    EXPECT_NE(r.detail.find("the model is gone"), std::string::npos) << r.detail;
    EXPECT_EQ(desktop_->shown(), (std::vector<std::pair<std::string, std::string>>{{"nightly", r.detail}}));
    EXPECT_EQ(phone_->pushes().size(), 1u);
    EXPECT_TRUE(phone_->pushes().back().ends_with(" 4"));
}

TEST_F(RunningAJob, ATurnWithoutAnAnswerLeavesTheTabFailed) {
    // The turn itself went through, but said nothing and did nothing.
    ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", ""));
    run(stored(job()));
    EXPECT_EQ(entry().status, JobRunStatus::Failed);
    // There is no reason after the word, unlike in the test above, where the agent answered with
    // an error that could be quoted.
    EXPECT_EQ(entry().detail, "failed");
    EXPECT_EQ(desktop_->shown(), (std::vector<std::pair<std::string, std::string>>{{"nightly", "failed"}}));
}

TEST_F(RunningAJob, WhatTheFileCouldNotRecordStillReachesThePerson) {
    ASSERT_NO_FATAL_FAILURE(start_app(slow_turn()));
    // Deleted while it ran: the entry says so, and once its tab is gone
    // the job is pruned.
    ASSERT_NO_FATAL_FAILURE(run_while(stored(job()), [&] {
        // The list is read again and not built from job(), so the write keeps the tab and the
        // running detail that the run has recorded by now.
        auto jobs = on_file();
        jobs.at(0).deleted = true;
        jobs.at(0).on = false;
        ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    }));
    EXPECT_TRUE(on_file().empty());

    // jobs.json unreadable at the end: the person is told what was not recorded.
    const std::string changed = "1 file changed, 1 insertion(+)";
    // The job was pruned by the first run, so stored() has to write it anew. Checks are off in
    // this test, which is why the detail expected below goes straight from the changes to the
    // note.
    ASSERT_NO_FATAL_FAILURE(run_while(stored(job()), [&] {
        edit_readme();
        std::ofstream(jobs_file(), std::ios::trunc) << "[not json";
    }));
    const auto shown = desktop_->shown();
    // One notice for two runs: the first changed nothing and told nobody, so this one belongs to
    // the second.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "nightly");
    EXPECT_TRUE(shown[0].second.starts_with(changed + " · not recorded: ")) << shown[0].second;
    EXPECT_NE(shown[0].second.find("cannot be read"), std::string::npos) << shown[0].second;
    EXPECT_EQ(phone_->texts(), (std::vector<std::string>{shown[0].second}));
}

TEST(RunEntryFallback, SaysWhyNothingWasRecorded) {
    const RunOutcome outcome{JobRunStatus::Diff, "2 files changed"};
    // The entry made up here exists just for telling the person. It takes id, time, status and tab
    // from the arguments and adds the reason to the detail.
    const JobRun gone = fallback_entry("r9", 42, outcome, {NotRecorded::Why::EntryGone, {}}, "Claude 2");
    EXPECT_EQ(gone.detail, "2 files changed · job deleted");
    EXPECT_EQ(gone.id, "r9");
    EXPECT_EQ(gone.at, 42);
    EXPECT_EQ(gone.status, JobRunStatus::Diff);
    EXPECT_EQ(gone.tab, "Claude 2");
    EXPECT_FALSE(gone.interactive || gone.archived || gone.catchup);
    // Here the reason carries the error's own text, which follows "not recorded: ". When the entry
    // is gone there is no error to quote and the note is fixed.
    const JobRun failed =
        fallback_entry("r9", 42, outcome, {NotRecorded::Why::FileFailed, "disk full"}, std::nullopt);
    EXPECT_EQ(failed.detail, "2 files changed · not recorded: disk full");
}

TEST(RunCheckResult, APassedCheckKeepsTheStatusAnyOtherFails) {
    review::CheckView check;
    check.summary = "npm test failed (exit 1)";
    // Asking and skipping count as failures too: with nobody there to answer, changes that were
    // not checked must not look as if they had passed.
    for (auto state : {review::CheckState::Failed, review::CheckState::Ask, review::CheckState::Skipped}) {
        check.state = state;
        EXPECT_EQ(add_check_result({JobRunStatus::Diff, "1 file changed"}, check),
                  (RunOutcome{JobRunStatus::Failed, "1 file changed · npm test failed (exit 1)"}));
    }
    // The summary still holds the failure text from above, so the expected detail also shows that
    // a passed check does not use it.
    check.state = review::CheckState::Passed;
    EXPECT_EQ(add_check_result({JobRunStatus::Diff, "1 file changed"}, check),
              (RunOutcome{JobRunStatus::Diff, "1 file changed · checks passed"}));
}

class BudgetOfARun : public RunningAJob {
protected:
    // Must be called before start_app. The file is written first and then handed over through
    // neighbours_, so the state is assembled with these caps in force.
    void with_caps(sessions::Caps caps) {
        auto file = std::make_shared<tabs::CapsFile>(trelvin::paths::config_dir() / tabs::kCapsFile);
        fs::create_directories(trelvin::paths::config_dir());
        ASSERT_TRUE(file->save(caps));
        neighbours_ = std::make_shared<tabs::CapsNeighbours>(file);
    }
    // Today's spend of the run's tab, set while its turn goes on.
    void spend(std::uint64_t tokens, double usd) {
        const auto tab = tab_named(*entry().tab);
        ASSERT_TRUE(tab);
        // Within the turn: the cap let the prompt reach the agent.
        ASSERT_TRUE(eventually([&] { return prompts(worker_log_).size() > prompts_before_; }));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->state.write();
            // The date has to be today's, since the cap is on a day's use. The figures are put in
            // directly because the fake agent reports no cost of its own here.
            held->spend = sessions::Spend{sessions::today_local(), tokens, usd, false};
        }());
    }
    std::vector<std::string> errors_of(const sessions::SessionPtr& tab) {
        std::vector<std::string> out;
        // Keeps just the error lines, so comparing the whole result shows both the wording and
        // that the message was written once.
        for (const auto& line : tab->transcript.entries())
            if (line.role == sessions::TranscriptRole::Error) out.push_back(line.text);
        return out;
    }
    // The number of prompts in the worker's log before the run. spend waits until the log has
    // grown past it, and so cannot mistake an earlier prompt for the run's.
    std::size_t prompts_before_ = 0;
};

TEST_F(BudgetOfARun, ATabOverTheScheduledCapIsStopped) {
    struct Case {
        std::string name;
        caps::Cap cap;
        std::uint64_t tokens;
        double usd;
        std::string reason;
        std::string detail;
    };
    // A cap holds tokens first and dollars second, and a zero sets no limit on that side: 10
    // tokens against {0, 1.0} are not the reason given, $2.50 is. With {1000, 0.0} the 5000 tokens
    // are the reason, yet the entry's detail still gives the cost, $0.10.
    const std::vector<Case> cases = {
        {"dollars",
         {0, 1.0},
         10,
         2.5,
         "This tab has used $2.50 today, over your $1.00 cap (list-price estimate).",
         "stopped: over budget ($2.50 list-price estimate)"},
        {"tokens",
         {1000, 0.0},
         5000,
         0.1,
         "This tab has used 5000 tokens today, over your 1000 token cap.",
         "stopped: over budget ($0.10 list-price estimate)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions::Caps caps;
        caps.scheduled = c.cap;
        // Each case needs an app of its own, as the caps are set up before the start.
        ASSERT_NO_FATAL_FAILURE(with_caps(caps));
        ASSERT_NO_FATAL_FAILURE(start_app(slow_turn()));
        prompts_before_ = prompts(worker_log_).size();
        ASSERT_NO_FATAL_FAILURE(run_while(stored(job()), [&] {
            // The file is changed as well, to show that going over the budget decides the outcome:
            // the run fails and does not end with its diff.
            edit_readme();
            spend(c.tokens, c.usd);
        }));
        const JobRun r = entry();
        EXPECT_EQ(r.status, JobRunStatus::Failed);
        EXPECT_EQ(r.detail, c.detail);
        const auto tab = tab_named(*r.tab);
        ASSERT_TRUE(tab);
        const std::string message = "Stopped: over budget. " + c.reason;
        EXPECT_EQ(errors_of(tab), (std::vector<std::string>{message}));
        bool failed_event = false;
        for (const auto& e : window_->payloads("agent-event"))
            failed_event =
                failed_event || (e["session"] == tab->id && e["kind"] == "failed" && e["message"] == message);
        EXPECT_TRUE(failed_event);
        // The recording double outlives both cases, so the latest notice is compared and not the
        // whole list.
        EXPECT_EQ(desktop_->shown().back(), (std::pair<std::string, std::string>{"nightly", r.detail}));
        // The figures stay as they were.
        const sessions::Spend after = finish(runtime_, [&]() -> boost::asio::awaitable<sessions::Spend> {
            co_return (co_await tab->state.read())->spend;
        }());
        EXPECT_EQ(after.tokens, c.tokens);
        EXPECT_EQ(after.usd, c.usd);
        // The app is ended and its state released before the next case starts another one on the
        // same fixture.
        finish(runtime_, app::state::end_app(*state_));
        state_.reset();
    }
}

// Builds a run of three steps. The current step counts from 0, so 1 is "step 2 of 3" and 3 lies
// past the last one.
workflows::Run run_at(workflows::RunStatus status, std::uint64_t current, std::string why = {},
                      std::optional<std::int64_t> ended = std::nullopt) {
    workflows::Run run;
    for (const char* title : {"Build", "Review", "Ship"}) {
        workflows::Step step;
        step.title = title;
        run.workflow.steps.push_back(step);
    }
    run.status = status;
    run.current = current;
    run.why = std::move(why);
    run.ended = ended;
    return run;
}

TEST(WorkflowRunSummary, TellsRunningWaitingAndEndedApart) {
    using workflows::RunStatus;
    const std::string step2 = "step 2 of 3 \u201cReview\u201d";
    struct Case {
        std::string name;
        workflows::Run run;
        RunSummary summary;
    };
    // A failed run is told apart by its end time: without one it can still be retried, so it waits
    // on its step, and with one it is over. A stopped run gives its reason if it has one and
    // otherwise names the step, which is blank once current is past the last.
    const std::vector<Case> cases = {
        {"running", run_at(RunStatus::Running, 1), StillRunning{}},
        {"waiting", run_at(RunStatus::Waiting, 1), WaitingOn{step2}},
        {"failed, not ended: waits for a decision", run_at(RunStatus::Failed, 1, "check failed"),
         WaitingOn{step2}},
        {"failed and ended", run_at(RunStatus::Failed, 1, "check failed", 5),
         Ended{"workflow failed: check failed"}},
        {"done", run_at(RunStatus::Done, 3, {}, 5), Ended{}},
        {"stopped without a why", run_at(RunStatus::Stopped, 1, {}, 5),
         Ended{"workflow stopped at " + step2}},
        {"stopped past the last step", run_at(RunStatus::Stopped, 3, {}, 5), Ended{"workflow stopped at "}},
        {"interrupted", run_at(RunStatus::Interrupted, 0, "the app closed", 5),
         Ended{"workflow interrupted: the app closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workflow_run_summary(c.run), c.summary);
    }
    EXPECT_EQ(step_text(run_at(RunStatus::Running, 0)), "step 1 of 3 \u201cBuild\u201d");
    // An index past the end gives an empty text and not an error. That is where the bare "workflow
    // stopped at " above comes from.
    EXPECT_EQ(step_text(run_at(RunStatus::Running, 7)), "");
}

class WorkflowJob : public RunningAJob {
protected:
    // Steps: a check, an approval, and a slow check, so that the watch sees
    // the run running again after the approval.
    void write_workflow(const std::string& first_check, bool trusted = true) {
        // The check is pasted between quotes in the TOML text, so it must not contain quotes or
        // backslashes of its own.
        const fs::path folder = repo_ / ".trelvin" / "workflows";
        fs::create_directories(folder);
        std::ofstream(folder / "ship.toml")
            << "name = \"ship\"\n\n[[step]]\nid = \"build\"\nkind = \"check\"\ntitle = \"Build\"\ncheck = \""
            << first_check
            << "\"\n\n[[step]]\nid = \"review\"\nkind = \"approval\"\napprover = \"person\"\ntitle = "
               "\"Review\"\nmessage = \"Look "
               "it over.\"\n\n[[step]]\nid = \"ship\"\nkind = \"check\"\ntitle = \"Ship\"\ncheck = \"sleep "
               "3\"\n";
        if (!trusted) return;
        // Trust is given to the workflow as the listing reads it from disk, so the file has to be
        // complete before this point.
        for (const auto& w : workflows::list_workflows(repo_))
            if (w.id == "ship") workflows::trust_workflow(w);
    }
    Job workflow_job() const {
        Job j = job();
        // The prompt is emptied so that the workflow is the one thing the job has to do.
        j.prompt.clear();
        j.workflow = JobWorkflow{"ship", "ship", ""};
        return j;
    }
    sessions::SessionPtr run_tab() { return tab_named(entry().tab.value_or("")); }
    // The person's decision on the run's current step, as the window sends it.
    void decide(workflows::WorkflowAction action) {
        const auto tab = run_tab();
        ASSERT_TRUE(tab);
        // Finds the run through its tab, so it works only while the run is active. Decisions are
        // made after waiting_on has held, when the run stands still on a step.
        const auto run = state_->workflows->active_run_of_tab(tab->id);
        ASSERT_TRUE(run);
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto host = workflows::make_workflow_host(state_->workflow_services);
            auto op = workflows::unstick_workflow_run(*state_->workflows, *host, run->id, "you", "", action);
            auto decided = co_await std::move(op);
            EXPECT_TRUE(decided) << decided.error();
            // Recording the decision does not move the run by itself. The loop has to be started
            // again with the action that came back, and with the same host.
            if (decided) workflows::run_loop_task(state_->workflow_services, tab->id, decided->action, host);
        }());
    }
    std::vector<std::string> details_sent() const {
        std::vector<std::string> out;
        for (const auto& jobs : window_->payloads(std::string(kSchedulesEvent)))
            if (!jobs.empty() && !jobs[0]["runs"].empty()) {
                const std::string d = jobs[0]["runs"][0]["detail"];
                // The list is sent for other changes too, so one detail can come several times in
                // a row. Repeats are folded: running, running, needs you, running becomes running,
                // needs you, running.
                if (out.empty() || out.back() != d) out.push_back(d);
            }
        return out;
    }
    bool waiting_on(const std::string& step) const {
        const JobRun r = entry();
        // Status and detail are compared together, so a wait on another step does not count. Tests
        // use this to tell the wait on step 1 from the one on step 2.
        return r.status == JobRunStatus::Waiting && r.detail == "needs you: " + step;
    }
};

TEST_F(WorkflowJob, AnApprovalStepNeedsThePersonOnceThenTheRunGoesOn) {
    write_workflow("true");
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    auto done = start_run(stored(workflow_job()));
    const std::string step2 = "step 2 of 3 \u201cReview\u201d";
    ASSERT_TRUE(eventually([&] { return waiting_on(step2); }));
    const auto tab = run_tab();
    ASSERT_TRUE(tab);
    // Polled on its own, since the entry can be on file a moment before the person is told.
    ASSERT_TRUE(eventually([&] { return !desktop_->shown().empty(); }));
    EXPECT_EQ(phone_->pushes(), (std::vector<std::string>{tab->id + " 2"}));
    EXPECT_EQ(phone_->texts(), (std::vector<std::string>{"needs you: " + step2}));
    EXPECT_EQ(desktop_->shown(),
              (std::vector<std::pair<std::string, std::string>>{{"nightly", "needs you: " + step2}}));
    // The run is the scheduler's: nobody is there to decide a hold.
    EXPECT_TRUE(state_->workflows->active_run_of_tab(tab->id)->unattended);

    ASSERT_NO_FATAL_FAILURE(decide(workflows::WorkflowAction::Approve));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done.get();
    // The second "running" is there because the last step sleeps for 3 seconds. With a quick last
    // step the run could end before the watch saw it going again.
    EXPECT_EQ(details_sent(),
              (std::vector<std::string>{"running", "needs you: " + step2, "running", "no changes"}));
    EXPECT_EQ(entry().status, JobRunStatus::Quiet);
    // Told once only: the quiet end tells nobody.
    EXPECT_EQ(desktop_->shown().size(), 1u);
    EXPECT_EQ(phone_->pushes().size(), 1u);
}

TEST_F(WorkflowJob, AStuckStepNeedsThePersonAndALaterFixStillEndsWithTheDiff) {
    // The check looks for a word the README does not have yet, so step 1 fails until edit_readme
    // adds it.
    write_workflow("grep -q world README");
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    auto done = start_run(stored(workflow_job()));
    const std::string step1 = "step 1 of 3 \u201cBuild\u201d";
    ASSERT_TRUE(eventually([&] { return waiting_on(step1); }));
    // The edit comes before the retry, which runs the same check again and would fail the same way
    // on the old file.
    edit_readme();
    ASSERT_NO_FATAL_FAILURE(decide(workflows::WorkflowAction::Retry));
    ASSERT_TRUE(eventually([&] { return waiting_on("step 2 of 3 \u201cReview\u201d"); }));
    ASSERT_NO_FATAL_FAILURE(decide(workflows::WorkflowAction::Approve));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done.get();
    EXPECT_EQ(entry().status, JobRunStatus::Diff);
    // No check result follows the changes, as the app was started with its own checks off. The
    // workflow's check steps are not part of this text.
    EXPECT_EQ(entry().detail, "1 file changed, 1 insertion(+)");
    // Each wait told once, then the end.
    const std::vector<std::pair<std::string, std::string>> told = {
        {"nightly", "needs you: " + step1},
        {"nightly", "needs you: step 2 of 3 \u201cReview\u201d"},
        {"nightly", "1 file changed, 1 insertion(+)"}};
    EXPECT_EQ(desktop_->shown(), told);
}

TEST_F(WorkflowJob, ACheckWhoseScanCannotFinishFailsItsStepAtOnce) {
    // Folders deeper than the runner scan goes: nobody is there to approve
    // the check unseen, so it fails instead of waiting.
    git_.commit(repo_, "deep/1/2/3/4/5/6/7/8/notes.txt", "deep\n", "deep");
    // Pushed as well, so the deep folders are in the run's worktree whether it is made from the
    // local branch or from origin's.
    git_.git(repo_, {"push", "--quiet", "origin", "main"});
    write_workflow("true");
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    auto done = start_run(stored(workflow_job()));
    const std::string step1 = "step 1 of 3 \u201cBuild\u201d";
    ASSERT_TRUE(eventually([&] { return waiting_on(step1); }));
    const auto run = state_->workflows->active_run_of_tab(run_tab()->id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, workflows::RunStatus::Failed);
    // Failed but not ended is the state that waits for a decision, which is why the entry reads as
    // waiting above although nothing will be approved here.
    EXPECT_FALSE(run->ended);
    ASSERT_TRUE(run->steps.at(0).check);
    EXPECT_NE(run->steps.at(0).check->summary.find("nobody is here to approve it unseen"), std::string::npos)
        << run->steps.at(0).check->summary;
    // The run would go on waiting for the person, so the test stops it to let the future finish.
    ASSERT_NO_FATAL_FAILURE(decide(workflows::WorkflowAction::Stop));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done.get();
}

TEST_F(WorkflowJob, AStopOrAClosedTabFailsTheRun) {
    write_workflow("true");
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    const std::string step2 = "step 2 of 3 \u201cReview\u201d";
    struct Case {
        std::string name;
        bool close;
        std::string detail;
    };
    // Both ways out end in a failed entry with the cause in its detail. The name "you" in the
    // first is the one decide passes along with the action.
    const std::vector<Case> cases = {
        {"stopped by the person", false, "failed: workflow stopped: Stopped by you"},
        {"the tab closed", true, "failed: the run's tab closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = start_run(stored(workflow_job()));
        ASSERT_TRUE(eventually([&] { return waiting_on(step2); }));
        if (c.close) {
            const auto tab = run_tab();
            finish(runtime_, [&]() -> boost::asio::awaitable<void> {
                auto parts = tabs::close_parts(*state_->tabs);
                (void)co_await sessions::close_tab(*state_->sessions, tab->id, true, parts);
                (void)co_await tabs::finish_tab_close(*state_->tabs);
            }());
        } else {
            ASSERT_NO_FATAL_FAILURE(decide(workflows::WorkflowAction::Stop));
        }
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        done.get();
        EXPECT_EQ(entry().status, JobRunStatus::Failed);
        // A closed tab takes its workflow run with it, so there is no summary to quote and the
        // entry says that the tab is gone.
        EXPECT_EQ(entry().detail, c.detail);
        EXPECT_EQ(desktop_->shown().back(), (std::pair<std::string, std::string>{"nightly", c.detail}));
    }
}

TEST_F(WorkflowJob, AWorkflowWhoseCommandsWereNeverReviewedDoesNotStart) {
    write_workflow("true", false);
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    // Refused before any tab opens.
    run(stored(workflow_job()));
    EXPECT_EQ(entry().status, JobRunStatus::Failed);
    EXPECT_TRUE(entry().detail.starts_with("failed: ")) << entry().detail;
    // No tab in the entry shows that the refusal came first. With no tab to look at, the failure
    // stands in the entry and no desktop notice is sent.
    EXPECT_FALSE(entry().tab);
    EXPECT_TRUE(desktop_->shown().empty());

    // Changed after the job's check: the launch refuses it.
    workflows::Workflow listed;
    for (const auto& w : workflows::list_workflows(repo_))
        if (w.id == "ship") listed = w;
    // Cleared by hand on the listed copy, so the launch is tested on its own, apart from the
    // earlier check that refused the whole job. The tab is already open at this point, and the
    // refusal comes back as the error text.
    listed.trusted = false;
    const auto tab =
        finish(runtime_, sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "run"));
    EXPECT_EQ(finish(runtime_, start_scheduled_workflow(state_->schedules, tab, "", listed)),
              std::string(kNotReviewed));
}

// From the person's save to the run's end: a daily job saved now, the
// scheduler's clock moved past its time, one run, its entry ending with the
// diff.
TEST_F(RunningAJob, ASavedDailyJobRunsOnceAtItsTimeAndEndsWithItsDiff) {
    ASSERT_NO_FATAL_FAILURE(start_app(slow_turn(), ""));
    const std::int64_t saved_at = util::now_ms() / 1000;
    // Two minutes ahead, because a daily time has no seconds. Saved at 12:00:59, the time is 12:02
    // and still 61 seconds off; with one minute it would be 1 second off.
    const LocalNow soon = local_now(saved_at + 120);
    Job daily = job();
    // Without an id or runs the job is a new one, as the person's form would send it. The saved
    // job gets its own ids, so entry() with its "r1" is of no use in this test.
    daily.id.clear();
    daily.runs.clear();
    daily.schedule = {ScheduleKind::Daily, 0,
                      fmt::format("{:02}:{:02}", soon.local.time.hour, soon.local.time.minute)};
    auto saved = upsert_schedule(state_->events.get(), daily, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // A local time can fall on two instants when the clocks go back, and the first one is taken as
    // the slot.
    const std::int64_t slot = util::local_instants(soon.local).front();

    // Before its time nothing is due; past it, one run starts.
    EXPECT_EQ(finish(runtime_, scheduler_tick(state_->schedules, saved_at)), 0u);
    EXPECT_EQ(finish(runtime_, scheduler_tick(state_->schedules, slot + 30)), 1u);
    EXPECT_EQ(finish(runtime_, scheduler_tick(state_->schedules, slot + 60)), 0u);
    auto only_entry = [&] {
        const auto jobs = on_file();
        // Gives a default entry unless there is exactly one job with exactly one run. A second run
        // started by mistake would therefore make the polls below time out.
        return jobs.size() == 1 && jobs[0].runs.size() == 1 ? jobs[0].runs[0] : JobRun{};
    };
    ASSERT_TRUE(eventually([&] {
        const JobRun r = only_entry();
        return r.detail == kRunningDetail && r.tab.has_value();
    }));
    const JobRun started = only_entry();
    // The entry carries the slot's time and not that of the tick 30 seconds later. A delay that
    // short does not make it a catch-up run either.
    EXPECT_EQ(started.at, slot);
    EXPECT_FALSE(started.catchup);
    const auto tab = tab_named(*started.tab);
    ASSERT_TRUE(tab);
    const fs::path folder = finish(runtime_, [&]() -> boost::asio::awaitable<fs::path> {
        co_return (co_await tab->state.read())->space.value_or(fs::path());
    }());
    std::ofstream(folder / "README", std::ios::trunc) << "hello\nworld\n";
    // The tick started this run by itself and left no future to wait for, so its end is seen in
    // the file.
    ASSERT_TRUE(eventually([&] { return only_entry().status == JobRunStatus::Diff; }));
    // The slot is kept with the job, which is what later ticks have to go by when they decide
    // whether this time was served.
    EXPECT_EQ(on_file()[0].last_slot, slot);
}

}  // namespace
}  // namespace trelvin::app::schedules
