// Opening a scheduled run's tab on the application's state as start-up
// assembles it: a real repository with a bare origin, the fake agent as the
// job's agent, the real session manager, rail and prompt command.
#include "schedules/run_tab.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "schedules/run_entries.hpp"
#include "sessions/command_helpers.hpp"
#include "support/run_tab_fixture.hpp"
#include "tabs/closing.hpp"
#include "tabs/prompt_command.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::finish;

// 9:05 on 3 February.
constexpr util::LocalDateTime kNineOFive{2026, 2, 3, {9, 5}};

class RunTab : public trelvin::testing::RunTabTest {
protected:
    std::expected<sessions::SessionPtr, std::string> open(Job j, std::string run_id,
                                                          util::LocalDateTime when = kNineOFive) {
        return finish(runtime_, open_run_tab(*state_->schedules, std::move(j), std::move(run_id), when));
    }
    // The index of the first event from `from` on that passes `match`.
    std::optional<std::size_t> index_of(
        const std::function<bool(const trelvin::testing::RunTabWindow::Sent&)>& match,
        std::size_t from = 0) const {
        const auto sent = window_->sent();
        for (std::size_t i = from; i < sent.size(); ++i)
            if (match(sent[i])) return i;
        return std::nullopt;
    }
};

TEST(RunTabNames, BranchAndTitleComeFromTheJobAndTheRunsTime) {
    EXPECT_EQ(run_branch_name("nightly", kNineOFive), "nightly-0203-0905");
    EXPECT_EQ(run_tab_title("nightly", kNineOFive), "nightly · 9:05");
    const util::LocalDateTime late{2026, 12, 31, {23, 59}};
    EXPECT_EQ(run_branch_name("deps", late), "deps-1231-2359");
    EXPECT_EQ(run_tab_title("deps", late), "deps · 23:59");
    EXPECT_EQ(run_tab_title("deps", {2026, 1, 1, {0, 0}}), "deps · 0:00");
}

TEST_F(RunTab, OpensOnItsOwnBranchBehindThePersonsTab) {
    // Repository hooks never run for a worktree the system makes.
    const fs::path marker = git_.root() / "hook-ran";
    const fs::path hook = repo_ / ".git" / "hooks" / "post-checkout";
    std::ofstream(hook) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    fs::permissions(hook, fs::perms::owner_all);
    ASSERT_TRUE(write_jobs_file(jobs_file(), {[&] {
                                    Job j = job();
                                    j.runs = {run("r1", JobRunStatus::Running)};
                                    return j;
                                }()}));
    const auto mine = persons_tab();
    const std::size_t before = window_->sent().size();

    auto opened = open(job(), "r1");
    ASSERT_TRUE(opened) << opened.error();
    const sessions::SessionPtr tab = *opened;
    const sessions::TabState s = state_of(tab);
    EXPECT_EQ(s.title, "nightly · 9:05");
    EXPECT_EQ(s.auto_branch, "nightly-0203-0905");
    ASSERT_TRUE(s.space);
    EXPECT_NE(*s.space, repo_);
    EXPECT_EQ(git_.git(*s.space, {"rev-parse", "--abbrev-ref", "HEAD"}), "nightly-0203-0905");
    EXPECT_EQ(git_.git(*s.space, {"rev-parse", "--show-toplevel"}), s.space->string());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(s.group, "proj");
    EXPECT_EQ(s.acp_agent, "fake");
    EXPECT_EQ(s.unattended_allow, (std::vector<std::string>{"make test", "npm run lint"}));
    EXPECT_EQ(s.hosted_prefs.at("model"), "opus");
    EXPECT_EQ(s.opened_level, "edits");
    EXPECT_EQ(s.scheduled_run, (sessions::ScheduledRunTag{"j1", "r1"}));
    EXPECT_EQ(active(), mine->id);

    const auto entry = on_file().at(0).runs.at(0);
    EXPECT_EQ(entry.tab, s.agent_name);
    EXPECT_EQ(entry.detail, "running");
    EXPECT_EQ(entry.status, JobRunStatus::Running);

    // The tab's record with its title, then the person's tab as the active
    // one, then the entry; by then tabs.json holds the tab and the person's
    // tab is marked active there.
    const auto info = index_of(
        [&](const auto& e) {
            return e.event == "session-event" && e.payload.is_object() && e.payload["id"] == tab->id &&
                   e.payload["title"] == "nightly · 9:05";
        },
        before);
    ASSERT_TRUE(info);
    const auto gone = index_of(
        [&](const auto& e) {
            return e.event == "session-event" && e.payload == json::ordered_json(mine->id);
        },
        *info);
    ASSERT_TRUE(gone);
    const auto recorded = index_of([](const auto& e) { return e.event == kSchedulesEvent; }, before);
    ASSERT_TRUE(recorded);
    EXPECT_GT(*recorded, *gone);
    const auto sent = window_->sent();
    EXPECT_EQ(sent[*recorded].rail, after_start({state_of(mine).agent_name + " active", s.agent_name}));
    EXPECT_EQ(sent[*recorded].payload[0]["runs"][0]["tab"], s.agent_name);
}

TEST_F(RunTab, ABlankModelIsLeftToTheAgentAndWithNoActiveTabTheNewOneStays) {
    Job j = job();
    j.model = "  ";
    j.allow.clear();
    no_tab_active();
    auto opened = open(j, "r1");
    ASSERT_TRUE(opened) << opened.error();
    const sessions::TabState s = state_of(*opened);
    EXPECT_FALSE(s.hosted_prefs.contains("model"));
    EXPECT_EQ(s.opened_level, "edits");
    EXPECT_EQ(s.unattended_allow, std::vector<std::string>{});
    EXPECT_EQ(active(), (*opened)->id);
    EXPECT_TRUE(index_of([&](const auto& e) {
        return e.event == "session-event" && e.payload == json::ordered_json((*opened)->id);
    }));
    // No jobs.json, no entry: the record of the tab still writes the list.
    EXPECT_TRUE(on_file().empty());
}

TEST_F(RunTab, ARefusalIsAnsweredWithThePersonsTabStillActive) {
    Job j = job();
    j.runs = {run("r1", JobRunStatus::Running)};
    ASSERT_TRUE(write_jobs_file(jobs_file(), {j}));
    const auto mine = persons_tab();
    j.folder = git_.root() / "gone";
    EXPECT_EQ(open(j, "r1"), std::unexpected(std::string("That folder no longer exists.")));
    EXPECT_EQ(active(), mine->id);
    EXPECT_EQ(open_names(), after_start({state_of(mine).agent_name}));
    EXPECT_EQ(on_file().at(0).runs.at(0).detail, "starting");
}

TEST_F(RunTab, TakingOverATabWithAReusedNameMarksOnlyItsOwnRun) {
    const auto mine = persons_tab();
    // An earlier run of another job, first in the file, whose tab the
    // person closed by hand: its entry still names the tab.
    Job earlier = job("j0");
    earlier.name = "weekly";
    earlier.runs = {run("r0", JobRunStatus::Running)};
    Job nightly = job("j1");
    nightly.runs = {run("r1", JobRunStatus::Running)};
    ASSERT_TRUE(write_jobs_file(jobs_file(), {earlier, nightly}));
    auto first = open(earlier, "r0");
    ASSERT_TRUE(first) << first.error();
    const std::string reused = state_of(*first).agent_name;
    (void)finish(runtime_, tabs::close_session(*state_->tabs, (*first)->id, false, std::nullopt));
    // A closed tab's name is taken again only in a later run of the app,
    // which forgets the names closed in this one.
    {
        std::lock_guard lock(state_->sessions->pending_mutex);
        state_->sessions->closed_names.clear();
    }

    auto second = open(nightly, "r1");
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(state_of(*second).agent_name, reused);
    tabs::PromptCommand command;
    command.session = (*second)->id;
    command.prompt = "Look at the failing test";
    command.window = "main";
    auto sent = finish(runtime_, tabs::send_prompt_command(*state_->tabs, std::move(command)));
    ASSERT_TRUE(sent) << sent.error();

    EXPECT_FALSE(state_of(*second).unattended_allow);
    const auto jobs = on_file();
    EXPECT_FALSE(jobs.at(0).runs.at(0).interactive);
    EXPECT_TRUE(jobs.at(1).runs.at(0).interactive);
    EXPECT_EQ(active(), mine->id);
}

}  // namespace
}  // namespace trelvin::app::schedules
