// Deleting jobs and pruning them on the application's state as start-up
// assembles it: the open tabs are real tabs of its session manager, closed
// the way the person closes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/sessions_fixture.hpp"
#include "tabs/closing.hpp"
#include "testing/async_run.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::finish;

// Runs the job store inside a complete application state on a test home, with recorded events and
// secrets held in memory. Tests write the jobs file directly, delete or prune through the state's
// schedules, then read the file back and count the events sent.
class Deleting : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(paths::config_dir());
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = events_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        // The connections get the same store as the state, so both see the same secrets.
        start.connection_env.secrets = start.secrets;
        start.services = std::make_shared<state::AppServices>();
        auto started = finish(runtime_, state::start_app_state(std::move(start)));
        // A failed ASSERT leaves SetUp with state_ still null. googletest then skips the test body
        // but still runs TearDown, which is why that one checks the pointer.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
    }
    // The state ends first, because finish needs a runtime that is still working.
    void TearDown() override {
        if (state_) finish(runtime_, state::end_app(*state_));
        runtime_.stop();
    }

    // An open tab and its agent name.
    std::pair<std::string, std::string> open_tab() {
        auto tab =
            finish(runtime_, sessions::add_tab(*state_->sessions, "main", std::nullopt, std::nullopt, "t"));
        // The captured tab lives in the lambda object, a temporary that lasts until the end of
        // this statement; finish returns before that, so the coroutine can use the capture
        // throughout.
        auto name = finish(runtime_, [tab]() -> boost::asio::awaitable<std::string> {
            auto s = co_await tab->state.read();
            co_return s->agent_name;
        }());
        // Both are needed: a run names its tab by the agent name, while close_session takes the
        // id.
        return {tab->id, name};
    }
    // The tab argument is an agent name as open_tab gives it, or a name no open tab has.
    static JobRun run_in(std::string id, std::string tab, JobRunStatus status, bool archived = false) {
        JobRun run;
        run.id = std::move(id);
        run.at = 1;
        run.status = status;
        run.detail = "done";
        run.tab = std::move(tab);
        run.archived = archived;
        return run;
    }
    // Without created_by the job is the person's own. The name is built from j.id, since id has
    // been moved from by then.
    static Job job(std::string id, std::vector<JobRun> runs = {}) {
        Job j;
        j.id = std::move(id);
        j.name = "Job " + j.id;
        j.folder = "/";
        j.prompt = "p";
        j.on = true;
        j.runs = std::move(runs);
        return j;
    }
    // No creator means that the person is deleting; a creator limits the call to that tab's own
    // jobs.
    std::expected<std::string, std::string> remove(std::string id, std::optional<TabCreator> creator = {}) {
        return finish(runtime_, delete_schedule_job(*state_->schedules, std::move(id), std::move(creator)));
    }
    // Puts the flags into the text, so "j1 deleted" without " on" also shows that deleting
    // switched the job off.
    static std::vector<std::string> ids(const std::vector<Job>& jobs) {
        std::vector<std::string> out;
        for (const Job& j : jobs) out.push_back(j.id + (j.deleted ? " deleted" : "") + (j.on ? " on" : ""));
        return out;
    }
    // The comparison adds 0 or 1 for each recorded event.
    std::size_t announced() const {
        std::size_t n = 0;
        for (const auto& sent : events_->sent()) n += sent.event == kSchedulesEvent;
        return n;
    }

    // Comes first, so the home outlives the runtime and the state declared after it.
    trelvin::testing::TestHome home_;
    async::Runtime runtime_{2, 2};
    std::shared_ptr<trelvin::testing::RecordingEvents> events_ =
        std::make_shared<trelvin::testing::RecordingEvents>();
    std::shared_ptr<state::AppState> state_;
};

// A deleted job with a run that still matters is kept, marked and switched off; pruning removes it
// once nothing holds it.
TEST_F(Deleting, AJobWhoseRunTabIsOpenStaysUntilThatTabCloses) {
    const auto [run_tab_id, run_tab] = open_tab();
    // Open only to show that an archived run does not hold j3, even though its tab is there.
    const auto [other_id, other] = open_tab();
    ASSERT_TRUE(
        write_jobs_file(jobs_file(), {
                                         job("j1", {run_in("r2", run_tab, JobRunStatus::Diff)}),
                                         job("j2"),
                                         job("j3", {run_in("r3", other, JobRunStatus::Quiet, true)}),
                                         job("j4", {run_in("r4", "closed-long-ago", JobRunStatus::Running)}),
                                     }));

    // Success returns the job's name, not the id that was passed in.
    EXPECT_EQ(remove("j1"), "Job j1");
    EXPECT_EQ(ids(load_jobs()), (std::vector<std::string>{"j1 deleted", "j2 on", "j3 on", "j4 on"}));
    // Without runs, or with only an archived run in an open tab: gone at once.
    EXPECT_EQ(remove("j2"), "Job j2");
    EXPECT_EQ(remove("j3"), "Job j3");
    // An active run keeps it whatever its tab.
    EXPECT_EQ(remove("j4"), "Job j4");
    EXPECT_EQ(ids(load_jobs()), (std::vector<std::string>{"j1 deleted", "j4 deleted"}));
    // Deleted, it can be neither found nor deleted again.
    EXPECT_EQ(remove("j1"), std::unexpected(std::string("No schedule `j1`.")));

    // The tab is still open and j4's run still running, so neither job may go.
    finish(runtime_, prune_deleted_jobs(*state_->schedules));
    EXPECT_EQ(ids(load_jobs()), (std::vector<std::string>{"j1 deleted", "j4 deleted"}));
    (void)finish(runtime_, tabs::close_session(*state_->tabs, run_tab_id, false, std::nullopt));
    // Counted after the tab is closed, so the difference holds just what the prune announces.
    const std::size_t before = announced();
    finish(runtime_, prune_deleted_jobs(*state_->schedules));
    // j4 stays on account of its Running run, although no tab is open for it.
    EXPECT_EQ(ids(load_jobs()), (std::vector<std::string>{"j4 deleted"}));
    EXPECT_EQ(announced(), before + 1);
    // Nothing more to prune: no rewrite, no event.
    finish(runtime_, prune_deleted_jobs(*state_->schedules));
    EXPECT_EQ(announced(), before + 1);
}

TEST_F(Deleting, ATabMayDeleteOnlyItsOwnJobAndARefusalIsStillWritten) {
    const TabCreator me = creator_key("t1", "agent-1");
    Job persons = job("j1");
    Job mine = job("j2");
    mine.created_by = "agent-1";
    // The job carries both the agent name and the session key of the tab that asks.
    mine.created_by_session = me.key;
    ASSERT_TRUE(write_jobs_file(jobs_file(), {persons, mine}));
    const std::size_t before = announced();
    EXPECT_EQ(remove("j1", me),
              std::unexpected(std::string("“Job j1” is the person's schedule; only they may change it.")));
    EXPECT_EQ(remove("nope", me), std::unexpected(std::string("No schedule `nope`.")));
    // Two refusals, two events: a refused deletion is announced although the list stays as it was.
    EXPECT_EQ(announced(), before + 2);
    EXPECT_EQ(load_jobs(), (std::vector<Job>{persons, mine}));
    EXPECT_EQ(remove("j2", me), "Job j2");
    // The person may delete it; the refusal above concerned only the tab.
    EXPECT_EQ(remove("j1"), "Job j1");
    EXPECT_TRUE(load_jobs().empty());
}

TEST_F(Deleting, AnUnreadableFileRefusesAndIsLeftAlone) {
    // Valid JSON, but an object where the reader expects a list of jobs.
    const std::string object = R"({"jobs": []})";
    trelvin::testing::spit(jobs_file(), object);
    auto refused = remove("j1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(jobs_file().string() + " cannot be read: ")) << refused.error();
    // Pruning meets the same unreadable file and has no result to report it with, so the bytes and
    // the event count below are its check.
    finish(runtime_, prune_deleted_jobs(*state_->schedules));
    // Writing a fresh list here would destroy whatever the file holds, so it must stay byte for
    // byte.
    EXPECT_EQ(trelvin::testing::slurp(jobs_file()), object);
    // Unlike the refusal of another's job, a file that cannot be read announces nothing.
    EXPECT_EQ(announced(), 0u);
}

}  // namespace
}  // namespace trelvin::app::schedules
