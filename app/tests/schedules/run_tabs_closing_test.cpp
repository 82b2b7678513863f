// Closing the tabs of finished scheduled runs on the application's state as
// start-up assembles it: real tabs of its session manager, closed through
// the person's closing path, and their entries in jobs.json.
#include "schedules/run_tabs_closing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedules/run_tab.hpp"
#include "support/run_tab_fixture.hpp"

namespace trelvin::app::schedules {
namespace {

using trelvin::testing::finish;

JobRun live(std::string id, JobRunStatus status, std::string tab, bool archived = false) {
    JobRun r;
    r.id = std::move(id);
    r.status = status;
    r.tab = std::move(tab);
    r.archived = archived;
    return r;
}

TEST(OldRunTabs, TheTenNewestLiveTabsStayAndActiveRunsKeepTheirs) {
    using S = JobRunStatus;
    struct Case {
        std::string name;
        std::vector<JobRun> runs;  // newest first
        std::vector<std::string> want;
    };
    auto finished = [](int from, int to) {
        std::vector<JobRun> runs;
        for (int i = from; i >= to; --i)
            runs.push_back(live("r" + std::to_string(i), S::Diff, "t" + std::to_string(i)));
        return runs;
    };
    auto with = [](std::vector<JobRun> runs, std::vector<JobRun> more) {
        runs.insert(runs.end(), more.begin(), more.end());
        return runs;
    };
    const std::vector<Case> cases = {
        {"ten", finished(10, 1), {}},
        {"thirteen", finished(13, 1), {"t3", "t2", "t1"}},
        // Runs without a tab or with an archived one are not counted.
        {"not counted",
         with(with(finished(13, 4), {JobRun{}, live("rx", S::Quiet, "tx", true)}), finished(3, 2)),
         {"t3", "t2"}},
        // Beyond the ten, running and waiting keep theirs; every other end goes.
        {"statuses",
         with(finished(10, 1),
              {live("a", S::Running, "ta"), live("b", S::Waiting, "tb"), live("c", S::Quiet, "tc"),
               live("d", S::Skipped, "td"), live("e", S::Failed, "te")}),
         {"tc", "td", "te"}},
        // A running run among the ten newest still counts as one of them.
        {"running counts", with({live("n", S::Running, "tn")}, finished(10, 1)), {"t1"}},
    };
    for (const Case& c : cases) {
        Job job;
        job.runs = c.runs;
        EXPECT_EQ(old_run_tabs(job), c.want) << c.name;
    }
}

class Closing : public trelvin::testing::RunTabTest {
protected:
    // An open tab tagged as the run's, under the name the run entry keeps.
    std::string run_tab(std::string job_id, std::string run_id) {
        auto tab = finish(runtime_, sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "run"));
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            auto s = co_await tab->state.write();
            s->scheduled_run = sessions::ScheduledRunTag{job_id, run_id};
            co_return s->agent_name;
        }());
    }
    std::string untagged_tab() {
        auto tab =
            finish(runtime_, sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "mine"));
        return state_of(tab).agent_name;
    }
    void close_old() { finish(runtime_, close_old_run_tabs(*state_->schedules, "j1")); }
    std::vector<std::string> archived(const Job& j) {
        std::vector<std::string> ids;
        for (const JobRun& r : j.runs)
            if (r.archived) ids.push_back(r.id);
        return ids;
    }
};

TEST_F(Closing, ANewRunPastTwelveFinishedOnesClosesTheThreeOldestTabs) {
    const auto mine = persons_tab();
    const std::string persons = state_of(mine).agent_name;
    Job j = job();
    std::vector<std::string> kept;
    // Made oldest first, so the oldest tabs have the lowest numbers.
    std::vector<JobRun> runs;
    for (int i = 0; i <= 12; ++i) {
        const std::string id = "r" + std::to_string(i);
        const std::string name = run_tab("j1", id);
        runs.insert(runs.begin(), live(id, i == 12 ? JobRunStatus::Diff : JobRunStatus::Quiet, name));
        if (i >= 3) kept.push_back(name);
    }
    j.runs = runs;
    ASSERT_TRUE(write_jobs_file(jobs_file(), {j}));

    close_old();
    std::vector<std::string> open = {persons};
    open.insert(open.end(), kept.begin(), kept.end());
    open = after_start(open);
    EXPECT_EQ(open_names(), open);
    EXPECT_EQ(archived(on_file().at(0)), (std::vector<std::string>{"r2", "r1", "r0"}));
    EXPECT_EQ(active(), mine->id);
    // tabs.json follows, as after the person's own closing.
    std::vector<std::string> rail;
    for (const auto& s : sessions::load_rail()) rail.push_back(s.agent_name.value_or("?"));
    EXPECT_EQ(rail, open);
    // Done once, there is nothing more to close.
    close_old();
    EXPECT_EQ(open_names(), open);
}

TEST_F(Closing, OnlyTheRunsOwnTabIsEverClosed) {
    Job j = job();
    j.runs = {};
    for (int i = 0; i < 10; ++i) {
        const std::string id = "n" + std::to_string(i);
        j.runs.push_back(live(id, JobRunStatus::Quiet, run_tab("j1", id)));
    }
    // Beyond the ten newest: a running run, a tab the person closed, a name
    // now taken by the person's untagged tab, one tagged for another run.
    const std::string running = run_tab("j1", "running");
    const std::string persons = untagged_tab();
    const std::string other = run_tab("j2", "elsewhere");
    j.runs.push_back(live("running", JobRunStatus::Running, running));
    j.runs.push_back(live("closed", JobRunStatus::Diff, "agent-99"));
    j.runs.push_back(live("reused", JobRunStatus::Failed, persons));
    j.runs.push_back(live("other", JobRunStatus::Quiet, other));
    // An old run whose tab the person closed, its name now on the newest run.
    j.runs.push_back(live("renamed", JobRunStatus::Diff, j.runs[0].tab.value()));
    ASSERT_TRUE(write_jobs_file(jobs_file(), {j}));
    const auto before = open_names();

    close_old();
    EXPECT_EQ(open_names(), before);
    EXPECT_EQ(archived(on_file().at(0)), (std::vector<std::string>{"closed", "reused", "other", "renamed"}));
}

TEST_F(Closing, AQuietRunsOwnTabClosesAndItsEntryIsArchived) {
    const auto mine = persons_tab();
    Job j = job();
    j.runs = {run("r1", JobRunStatus::Running)};
    ASSERT_TRUE(write_jobs_file(jobs_file(), {j}));
    auto opened = finish(runtime_, open_run_tab(*state_->schedules, j, "r1", {2026, 2, 3, {9, 5}}));
    ASSERT_TRUE(opened) << opened.error();
    const std::string name = state_of(*opened).agent_name;
    const std::size_t before = window_->sent().size();

    finish(runtime_, archive_run_tab(*state_->schedules, "j1", "r1", "@" + name));
    EXPECT_EQ(open_names(), after_start({state_of(mine).agent_name}));
    EXPECT_TRUE(on_file().at(0).runs.at(0).archived);
    EXPECT_EQ(active(), mine->id);
    // Settled as after the person's closing: the active tab announced.
    const auto sent = window_->sent();
    bool told = false;
    for (std::size_t i = before; i < sent.size(); ++i)
        told = told || (sent[i].event == "session-event" && sent[i].payload == json::ordered_json(mine->id));
    EXPECT_TRUE(told);
    // A second try finds no tab and only marks again.
    finish(runtime_, archive_run_tab(*state_->schedules, "j1", "r1", name));
    EXPECT_EQ(open_names(), after_start({state_of(mine).agent_name}));
}

}  // namespace
}  // namespace trelvin::app::schedules
