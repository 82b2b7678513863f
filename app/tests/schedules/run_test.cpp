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

#include "git/worktrees.hpp"
#include "schedules/run_tab.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/spend.hpp"
#include "support/review_app_fixture.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// 9:05 local time on some day: the run's entry is stamped with it.
constexpr std::int64_t kAt = 1'770'109'500;

class DesktopStandIn final : public state::DesktopNotices {
public:
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                    std::string body) override {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(std::move(title), std::move(body));
        co_return std::expected<void, std::string>{};
    }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

const std::string kPackage =
    R"({"name": "x", "version": "1.0.0", "scripts": {"test": "node -e \"console.log('tests ran')\""}})";

class RunningAJob : public trelvin::testing::ReviewAppTest {
protected:
    void SetUp() override {
        std::ofstream(repo_ / "package.json") << kPackage;
        git_.git(repo_, {"add", "package.json"});
        git_.git(repo_, {"commit", "-qm", "npm project"});
        origin_ = git_.init_bare("origin.git");
        git_.git(repo_, {"remote", "add", "origin", "file://" + origin_.string()});
        git_.git(repo_, {"push", "--quiet", "origin", "main"});
        notices_ = desktop_;
    }

    // The worker plays `turn` for every prompt; checks are on with
    // `command` (detected when empty), or off without one.
    void start_app(const std::string& turn, std::optional<std::string> command = std::nullopt) {
        const std::string checks =
            command ? ordered_json({{fs::canonical(repo_).string(), {{"on", true}, {"command", *command}}}})
                          .dump()
                    : "{}";
        ReviewAppTest::start(turn, "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", "{}",
                             checks);
    }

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
        EXPECT_TRUE(write_jobs_file(jobs_file(), {j}));
        return j;
    }

    std::future<void> start_run(Job j, bool by_hand = false) {
        return boost::asio::co_spawn(runtime_.make_strand(),
                                     run_scheduled_job(state_, std::move(j), "r1", by_hand),
                                     boost::asio::use_future);
    }
    void run(Job j, bool by_hand = false) {
        auto done = start_run(std::move(j), by_hand);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        done.get();
    }

    std::vector<Job> on_file() const { return read_jobs_file(jobs_file()).value_or(std::vector<Job>{}); }
    JobRun entry() const {
        for (const Job& j : on_file())
            for (const JobRun& r : j.runs)
                if (r.id == "r1") return r;
        return {};
    }
    bool entry_running() const {
        const JobRun r = entry();
        return r.detail == kRunningDetail && r.tab.has_value();
    }
    std::string head_of(const std::string& ref) { return git_.git(repo_, {"rev-parse", ref}); }

    // The run's worktree: named after the job and the run's time.
    fs::path run_folder() const {
        return git::worktrees_dir() / "proj" / run_branch_name("nightly", run_local_time(kAt));
    }
    static std::string slow_turn(int ms = 1500) { return worker_doing("  sleep " + std::to_string(ms)); }
    // Runs the job; `during` is done once its entry shows the tab running,
    // while the agent's slow turn goes on.
    void run_while(Job j, const std::function<void()>& during, bool by_hand = false) {
        auto done = start_run(std::move(j), by_hand);
        ASSERT_TRUE(eventually([&] { return entry_running(); }));
        during();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        done.get();
    }
    // The agent's work: a line added to the README of the run's folder.
    // (The file tools write nothing under the app's data folder, where the
    // run's worktree lives, so the test stands in for the agent's edit.)
    void edit_readme() const { std::ofstream(run_folder() / "README", std::ios::trunc) << "hello\nworld\n"; }

    sessions::SessionPtr tab_named(const std::string& name) {
        return finish(runtime_, sessions::resolve_tab(*state_->sessions, name));
    }
    std::size_t open_tabs() { return finish(runtime_, sessions::list_sessions(*state_->sessions)).size(); }
    std::string active() { return finish(runtime_, sessions::active_tab_id(*state_->sessions)); }

    fs::path origin_;
    std::shared_ptr<DesktopStandIn> desktop_ = std::make_shared<DesktopStandIn>();
};

TEST_F(RunningAJob, APromptJobWithChangesEndsWithItsDiffAndTellsThePersonOnce) {
    ASSERT_NO_FATAL_FAILURE(start_app(slow_turn(), ""));
    const std::size_t tabs_before = open_tabs();
    ASSERT_NO_FATAL_FAILURE(run_while(stored(job()), [&] { edit_readme(); }));

    const JobRun r = entry();
    EXPECT_EQ(r.status, JobRunStatus::Diff);
    EXPECT_EQ(r.detail, "1 file changed, 1 insertion(+) · checks passed");
    ASSERT_TRUE(r.tab);
    // "running" came first, once the tab was there.
    bool saw_running = false;
    for (const auto& jobs : window_->payloads(std::string(kSchedulesEvent)))
        saw_running = saw_running || jobs[0]["runs"][0]["detail"] == "running";
    EXPECT_TRUE(saw_running);

    const auto tab = tab_named(*r.tab);
    ASSERT_TRUE(tab);
    EXPECT_EQ(phone_->pushes(), (std::vector<std::string>{tab->id + " 5"}));
    EXPECT_EQ(phone_->texts(), (std::vector<std::string>{r.detail}));
    EXPECT_EQ(desktop_->shown(), (std::vector<std::pair<std::string, std::string>>{{"nightly", r.detail}}));
    // The tab stays for the person to read, behind the person's own.
    EXPECT_EQ(open_tabs(), tabs_before + 1);
    EXPECT_EQ(active(), worker_->id);
    EXPECT_FALSE(r.archived);
}

TEST_F(RunningAJob, TheSkipTestComparesWithTheRemoteBranch) {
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
    const std::string note = fetch_failed_note("main");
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
        EXPECT_EQ(on_file().at(0).last_head, c.stored_head);
        // A skip opens no tab; a quiet run closes its own again.
        EXPECT_EQ(open_tabs(), tabs_before);
        EXPECT_EQ(desktop_->shown().size(), shown_before);
        EXPECT_EQ(entry().tab.has_value(), c.status != JobRunStatus::Skipped);
    }
}

TEST_F(RunningAJob, AHangingFetchIsEndedAndTheLocalBranchCompared) {
    // A remote over ssh whose ssh never answers.
    const fs::path bin = git_.root() / "bin";
    fs::create_directories(bin);
    const fs::path pid_file = git_.root() / "ssh.pid";
    const fs::path args_file = git_.root() / "ssh.args";
    std::ofstream(bin / "ssh") << "#!/bin/sh\necho \"$@\" > '" << args_file.string() << "'\necho $$ > '"
                               << pid_file.string() << "'\nexec sleep 60\n";
    fs::permissions(bin / "ssh", fs::perms::owner_all);
    git_.git(repo_, {"remote", "set-url", "origin", "ssh://nowhere.invalid/repo.git"});
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    const HeadCheck check = finish(runtime_, remote_head(repo_, "main", std::chrono::milliseconds(1500)));
    const auto took = std::chrono::steady_clock::now() - start;
    ::setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(check, (HeadCheck{head_of("main"), false}));
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_TRUE(fs::exists(pid_file));
    EXPECT_NE(trelvin::testing::slurp(args_file).find("BatchMode=yes"), std::string::npos);
    const int pid = std::stoi(trelvin::testing::slurp(pid_file));
    // Ended and reaped with git's group: nothing is left of it.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(RunningAJob, AHostileBaseRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(start_app(worker_doing("")));
    const fs::path marker = git_.root() / "x";
    git_.git(repo_, {"config", "trelvin.base", "--upload-pack=touch " + marker.string()});
    // The repository's own programs for the transport are not used either.
    git_.git(repo_, {"config", "remote.origin.uploadpack", "touch " + marker.string() + "; git-upload-pack"});
    Job j = job();
    j.skip_if_unchanged = true;
    j.last_head = head_of("main");
    run(stored(j));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(repo_ / "x"));
    EXPECT_EQ(entry().status, JobRunStatus::Skipped);

    // A name git does not take as a branch is never fetched.
    for (const std::string bad : {"--upload-pack=touch x", "a..b", "-x", ""}) {
        SCOPED_TRACE(bad);
        const HeadCheck check = finish(runtime_, remote_head(repo_, bad));
        EXPECT_FALSE(check.fetched);
        EXPECT_FALSE(check.head);
    }
    EXPECT_FALSE(fs::exists(repo_ / "x"));
}

}  // namespace
}  // namespace trelvin::app::schedules
