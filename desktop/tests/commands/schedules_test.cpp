// Deleting a schedule through the command table, as the Schedules panel
// does, on the state the running application assembles: jobs.json in the
// test's home, the "schedules" events the windows get, and a run whose tab
// the fake agent keeps open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/call.hpp"
#include "schedules/store.hpp"
#include "support/app_commands.hpp"
#include "tabs/closing.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
namespace schedules = app::schedules;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// Runs are not started here but written into jobs.json with the status and tab a test needs. The
// deletion is then judged by what is left on disk and by the lists sent to the windows.
class DeleteSchedule : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The agent answers at once, because a tab is needed only as something that is open or
        // closed.
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    }

    static schedules::Job job(std::string id, std::vector<schedules::JobRun> runs = {}) {
        schedules::Job j;
        j.id = std::move(id);
        j.name = "Job " + j.id;
        j.space = "work";
        j.folder = "/work";
        j.agent = "fake";
        j.prompt = "run the tests";
        j.schedule = {schedules::ScheduleKind::Daily, 0, "09:00"};
        j.on = true;
        j.runs = std::move(runs);
        return j;
    }
    // The tab of a run is the agent's name, as agent_name() gives it, and not the session id.
    static schedules::JobRun run_in(std::string tab, schedules::JobRunStatus status) {
        schedules::JobRun run;
        run.id = "r1";
        run.at = 1700000000;
        run.status = status;
        run.detail = "starting";
        run.tab = std::move(tab);
        return run;
    }
    void store(const std::vector<schedules::Job>& jobs) {
        ASSERT_TRUE(schedules::write_jobs_file(schedules::jobs_file(), jobs));
    }
    // Each job of the file: its id, then "deleted" and "on" when they hold.
    static std::vector<std::string> listed(const ordered_json& jobs) {
        // Each entry needs both keys, since they are read through a const reference, where
        // indexing a missing key is not allowed. A job gives "j1 on", "j1 deleted" or, with
        // neither flag, just "j1".
        std::vector<std::string> out;
        for (const auto& j : jobs)
            out.push_back(j["id"].get<std::string>() + (j["deleted"] == true ? " deleted" : "") +
                          (j["on"] == true ? " on" : ""));
        return out;
    }
    // Goes through job_value() so that the file and the event payloads can be compared in the same
    // words.
    std::vector<std::string> on_disk() {
        auto jobs = schedules::read_jobs_file(schedules::jobs_file());
        EXPECT_TRUE(jobs) << jobs.error();
        ordered_json all = ordered_json::array();
        for (const auto& j : jobs.value_or(std::vector<schedules::Job>{}))
            all.push_back(schedules::job_value(j).value());
        return listed(all);
    }
    // The payloads of "schedules", once `count` have come.
    std::vector<ordered_json> announced(std::size_t count) {
        // The result of the wait is not used: after a timeout the caller gets what has come so
        // far, so it has to check the number before indexing.
        eventually([&] { return events("schedules").size() >= count; });
        return events("schedules");
    }
    // The window defaults to one that may delete; an empty name stands for a call that comes from
    // no window.
    std::string remove(const std::string& id, const std::string& window = "main") {
        return shown(run("delete_schedule", {{"id", id}}, window));
    }
    // Finds the name for a session id, or gives an empty string when the tab is not listed.
    std::string agent_name(const std::string& tab) {
        const auto tabs = run("list_agents", ordered_json::object());
        for (const auto& t : tabs.value()["sessions"])
            if (t["id"] == tab) return t["agent_name"].get<std::string>();
        return "";
    }
};

TEST_F(DeleteSchedule, ThePersonDeletesAnyJobOnceAndEveryPayloadListsIt) {
    schedules::Job agents = job("j2");
    agents.created_by = "Agent 1";
    agents.created_by_session = "t1@5";
    ASSERT_NO_FATAL_FAILURE(store({job("j1"), agents}));

    // Made by an agent's tab: the person needs no owner's leave.
    EXPECT_EQ(remove("j2"), "null");
    // One deletion sends two lists: first the job marked as deleted and switched off, then the
    // list without it.
    auto payloads = announced(2);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(listed(payloads[0]), (std::vector<std::string>{"j1 on", "j2 deleted"}));
    // Without runs it goes at once, in a second announcement.
    EXPECT_EQ(listed(payloads[1]), std::vector<std::string>{"j1 on"});
    EXPECT_EQ(on_disk(), std::vector<std::string>{"j1 on"});

    // The job is gone from the file, so a second deletion is an error and not a silent success.
    EXPECT_EQ(remove("j2"), "error: No schedule `j2`.");
    EXPECT_EQ(remove("j1"), "null");
    EXPECT_EQ(remove("j1"), "error: No schedule `j1`.");
    EXPECT_TRUE(on_disk().empty());
}

TEST_F(DeleteSchedule, AJobWithARunGoingStaysUntilTheRunEndsAndItsTabCloses) {
    const std::string tab = new_fake_tab(folder_);
    const std::string name = agent_name(tab);
    // With an empty name the stored run would point to no tab, and the rest of the test would show
    // nothing.
    ASSERT_FALSE(name.empty());
    ASSERT_NO_FATAL_FAILURE(store({job("j1", {run_in(name, schedules::JobRunStatus::Running)}), job("j2")}));

    EXPECT_EQ(remove("j1"), "null");
    // The mark is set at once and "on" is cleared, but the entry stays because its run is still
    // going. There is one event this time, not two.
    EXPECT_EQ(on_disk(), (std::vector<std::string>{"j1 deleted", "j2 on"}));
    auto payloads = announced(1);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(listed(payloads[0]), (std::vector<std::string>{"j1 deleted", "j2 on"}));
    EXPECT_EQ(payloads[0][0]["runs"][0]["tab"], name);

    // The run ends; its tab is still open.
    schedules::Job ended = schedules::load_jobs().at(0);
    ended.runs[0].status = schedules::JobRunStatus::Quiet;
    ASSERT_NO_FATAL_FAILURE(store({ended, job("j2")}));
    // The run has ended, but pruning also looks at the tab. It is still open, so the job stays.
    finish(runtime_, schedules::prune_deleted_jobs(*state_->schedules));
    EXPECT_EQ(on_disk(), (std::vector<std::string>{"j1 deleted", "j2 on"}));

    EXPECT_TRUE(run("close_session", {{"session", tab}, {"archive", false}, {"dropCopy", false}}));
    // Both conditions now hold, the run ended and the tab closed, so the same call removes the
    // job.
    finish(runtime_, schedules::prune_deleted_jobs(*state_->schedules));
    EXPECT_EQ(on_disk(), std::vector<std::string>{"j2 on"});
    // Two events in all, one from the deletion and one from this removal. The pruning that removed
    // nothing sent none.
    payloads = announced(2);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(listed(payloads[1]), std::vector<std::string>{"j2 on"});
}

TEST_F(DeleteSchedule, AFileThatCannotBeReadOrWrittenIsLeftAsItWas) {
    const fs::path file = schedules::jobs_file();
    // Valid JSON, but an object where a list of jobs is expected. The deletion is refused and the
    // text is kept, since writing a new list would lose what is there.
    const std::string object = R"({"jobs": []})";
    trelvin::testing::spit(file, object);
    const std::string unreadable = remove("j1");
    EXPECT_TRUE(unreadable.starts_with("error: " + file.string() + " cannot be read: ")) << unreadable;
    EXPECT_EQ(slurp(file), object);

    ASSERT_NO_FATAL_FAILURE(store({job("j1")}));
    const std::string before = slurp(file);
    // A write beyond the file size limit raises SIGXFSZ, which ends the process by default. With
    // the signal ignored the write fails with an error that the command can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 16 bytes is less than even one job takes. Only the soft limit is lowered, so it can be
    // raised again afterwards without privileges.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so it covers just this call and is put back before
    // anything is checked.
    const std::string unwritable = remove("j1");
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(unwritable.starts_with("error: Could not save schedules to " + file.string() + ": "))
        << unwritable;
    // The failed save has not cut the old file short, and no event tells the windows of a deletion
    // that did not happen.
    EXPECT_EQ(slurp(file), before);
    EXPECT_TRUE(events("schedules").empty());
}

TEST_F(DeleteSchedule, OnlyAPersonsWindowDeletesAndTheIdIsRequired) {
    ASSERT_NO_FATAL_FAILURE(store({job("j1")}));
    const std::string before = slurp(schedules::jobs_file());
    // Window names are compared with case, so "Main" is refused although "main" may delete.
    for (const char* window : {"pet", "preview-1", "Main"})
        EXPECT_EQ(remove("j1", window), "error: Only a person can do that.") << window;
    // A call from no window at all is refused before the command runs.
    EXPECT_EQ(remove("j1", ""), "error: " + std::string(kNotAWindowsCall));
    // The id is missing, which is caught while the arguments are read, and the message names both
    // the key and the command.
    EXPECT_EQ(shown(run("delete_schedule", ordered_json::object())),
              "error: invalid args `id` for command `delete_schedule`: command delete_schedule missing "
              "required key id");
    EXPECT_EQ(slurp(schedules::jobs_file()), before);
    EXPECT_TRUE(events("schedules").empty());
}

}  // namespace
}  // namespace trelvin::desktop
