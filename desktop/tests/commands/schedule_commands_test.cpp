// Listing, saving and running schedules through the command table, as the
// Schedules panel does, on the state the running application assembles:
// jobs.json in the test's home, the "schedules" events the windows get, and
// a run by hand on the fake agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "schedules/store.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "util/clock.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
namespace schedules = app::schedules;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::shown;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// The application is started anew for each test. The helpers write and read jobs.json directly,
// beside the commands, so a test can set up a state and check what a command left on disk.
class ScheduleCommands : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The sleep keeps a started turn open for a while, so that a second call to run the same
        // job finds the first run still going.
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
            "on session/prompt\n  sleep 1500\n  reply {\"stopReason\":\"end_turn\"}\n"));
        fs::create_directories(folder_);
    }

    // A complete job that passes the checks of saving and running; a test spoils or changes just
    // the field it is about.
    schedules::Job job(std::string id) const {
        schedules::Job j;
        j.id = std::move(id);
        j.name = "Job " + j.id;
        j.space = "work";
        j.folder = folder_;
        j.agent = "fake";
        j.prompt = "run the tests";
        j.schedule = {schedules::ScheduleKind::Daily, 0, "09:00"};
        j.on = true;
        return j;
    }
    // An ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    void store(const std::vector<schedules::Job>& jobs) {
        ASSERT_TRUE(schedules::write_jobs_file(schedules::jobs_file(), jobs));
    }
    // A file that cannot be read comes back as no jobs, so the tests check the size before they
    // index into the list.
    std::vector<schedules::Job> on_disk() {
        return schedules::read_jobs_file(schedules::jobs_file()).value_or(std::vector<schedules::Job>{});
    }
    // Whole seconds, the unit of last_slot and of a run's "at". Rounding down on both sides lets a
    // time taken before a call be compared with the one the call stored.
    static std::int64_t now_s() { return util::now_ms() / 1000; }
};

TEST_F(ScheduleCommands, TheListIsEveryJobDeletedOnesTooAndADamagedFileIsNone) {
    const fs::path file = schedules::jobs_file();
    EXPECT_EQ(shown(run("schedules", ordered_json::object())), "[]");
    // The text breaks off inside the first object, so it is not valid JSON. The list is then empty
    // rather than an error.
    spit(file, "[{\"id\": ");
    EXPECT_EQ(shown(run("schedules", ordered_json::object())), "[]");
    schedules::Job gone = job("j2");
    gone.deleted = true;
    gone.on = false;
    ASSERT_NO_FATAL_FAILURE(store({job("j1"), gone}));
    const auto listed = run("schedules", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    // An entry of the list has the same form as job_value() makes for the file.
    EXPECT_EQ((*listed)[0], schedules::job_value(job("j1")).value());
    EXPECT_EQ((*listed)[1]["id"], "j2");
    EXPECT_EQ((*listed)[1]["deleted"], true);
    // Read only: nothing written or sent.
    EXPECT_TRUE(events("schedules").empty());
}

TEST_F(ScheduleCommands, SavingMakesANewJobForAnEmptyOrDeletedId) {
    // The deleted job remains in the file and keeps its id taken.
    schedules::Job gone = job("j7");
    gone.deleted = true;
    gone.on = false;
    ASSERT_NO_FATAL_FAILURE(store({gone}));
    const std::int64_t before = now_s();

    schedules::Job fresh = job("");
    const auto saved = run("save_schedule", {{"job", schedules::job_value(fresh).value()}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string id = (*saved)["id"];
    EXPECT_TRUE(id.starts_with("j") && id != "j7") << id;
    EXPECT_TRUE((*saved)["runs"].empty());
    // Saving sets last_slot to the time of the save, so it lies between the seconds read before
    // and after the call.
    EXPECT_GE((*saved)["last_slot"].get<std::int64_t>(), before);
    EXPECT_LE((*saved)["last_slot"].get<std::int64_t>(), now_s());

    // The id of a deleted job is treated like an empty one: the save adds a job with an id of its
    // own and does not bring the old entry back.
    schedules::Job again = job("j7");
    again.name = "Back again";
    const auto revived = run("save_schedule", {{"job", schedules::job_value(again).value()}});
    ASSERT_TRUE(revived) << revived.error();
    EXPECT_NE((*revived)["id"], "j7");
    EXPECT_NE((*revived)["id"], id);
    const auto jobs = on_disk();
    // The deleted job and the two new ones. The deleted one is still first and unchanged.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0], gone);
    // One event for each save. The payload is the list of jobs itself, so the size of the last one
    // is the number of jobs, 3.
    ASSERT_TRUE(eventually([&] { return events("schedules").size() == 2; }));
    EXPECT_EQ(events("schedules").back().size(), 3u);

    // A refusal of the check reaches the window as the call's error.
    schedules::Job nameless = job("");
    // A name of blanks alone counts as no name.
    nameless.name = " ";
    EXPECT_EQ(shown(run("save_schedule", {{"job", schedules::job_value(nameless).value()}})),
              "error: A schedule needs a name.");
}

TEST_F(ScheduleCommands, RunningByHandStartsAnOffJobOnceAtATime) {
    schedules::Job off = job("j1");
    off.on = false;
    // A recognisable value, to show that a run by hand does not move last_slot. The job stays off
    // as well.
    off.last_slot = 1234;
    ASSERT_NO_FATAL_FAILURE(store({off}));
    const std::int64_t before = now_s();
    // Back to back, each in its own task: whichever takes the lock second
    // finds the other's entry.
    const int first = send("run_schedule", {{"id", "j1"}});
    const int second = send("run_schedule", {{"id", "j1"}});
    std::vector<std::string> answers{shown(answer(first)), shown(answer(second))};
    // Either call may win, so the answers are sorted before they are compared; "error" comes
    // before "null".
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"error: It is already running.", "null"}));
    const auto jobs = on_disk();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].last_slot, 1234);
    EXPECT_FALSE(jobs[0].on);
    // The refused call adds no run of its own.
    ASSERT_EQ(jobs[0].runs.size(), 1u);
    EXPECT_GE(jobs[0].runs[0].at, before);
    EXPECT_FALSE(jobs[0].runs[0].catchup);
    // Announced after each call, the refused one too.
    ASSERT_TRUE(eventually([&] { return events("schedules").size() >= 2; }));
    // The first index picks the event, the second the job in its list.
    EXPECT_EQ(events("schedules")[0][0]["runs"][0]["detail"], "starting");
}

TEST_F(ScheduleCommands, RunningByHandIsRefusedForPlaceholdersAndUnknownIds) {
    schedules::Job unfilled = job("j1");
    unfilled.on = false;
    // One placeholder in the prompt and one in the allow list: the error has to name both, each
    // with the field it stands in.
    unfilled.prompt = "fix {{fill: which bug}} today";
    unfilled.allow = {"npm test {{fill: suite}}"};
    ASSERT_NO_FATAL_FAILURE(store({unfilled}));
    EXPECT_EQ(shown(run("run_schedule", {{"id", "j1"}})),
              "error: Fill in the placeholders first (Edit): prompt: {{fill: which bug}}; allow: {{fill: "
              "suite}}");
    EXPECT_TRUE(on_disk()[0].runs.empty());

    // Written back all the same: the compact text comes back in the file's
    // own form.
    const fs::path file = schedules::jobs_file();
    // dump() without an indent writes everything on one line, which differs from the layout
    // write_jobs_file() uses. A rewrite therefore shows in the bytes even though the jobs are the
    // same.
    spit(file, ordered_json::array({schedules::job_value(unfilled).value()}).dump());
    const std::string compact = slurp(file);
    EXPECT_EQ(shown(run("run_schedule", {{"id", "j9"}})), "error: No such schedule.");
    EXPECT_NE(slurp(file), compact);
    EXPECT_EQ(on_disk(), std::vector<schedules::Job>{unfilled});
    // Both refused calls were announced, the one for placeholders and the one for the unknown id.
    ASSERT_TRUE(eventually([&] { return events("schedules").size() == 2; }));
}

TEST_F(ScheduleCommands, OnlyAPersonsWindowSavesOrRuns) {
    ASSERT_NO_FATAL_FAILURE(store({job("j1")}));
    const std::string before = slurp(schedules::jobs_file());
    for (const char* window : {"pet", "preview-1"}) {
        EXPECT_EQ(shown(run("run_schedule", {{"id", "j1"}}, window)), "error: Only a person can do that.");
        EXPECT_EQ(shown(run("save_schedule", {{"job", schedules::job_value(job("")).value()}}, window)),
                  "error: Only a person can do that.");
    }
    // The list is the window's to read, whichever it is.
    EXPECT_TRUE(run("schedules", ordered_json::object(), "pet"));
    // A refusal because of the window comes before the file is touched: no rewrite and no event,
    // unlike the refusals for placeholders and unknown ids.
    EXPECT_EQ(slurp(schedules::jobs_file()), before);
    EXPECT_TRUE(events("schedules").empty());
}

}  // namespace
}  // namespace trelvin::desktop
