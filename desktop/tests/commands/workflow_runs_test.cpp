// workflow_runs and workflow_resume through the command table, on the state
// the running application assembles: live runs started in a tab of the fake
// agent, stored runs written into workflow-runs.json as a quit leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "workflows/host/first_run.hpp"
#include "workflows/listing.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
namespace wf = app::workflows;
using json::ordered_json;
using trelvin::testing::finish;
using trelvin::testing::shown;

// Two agent steps, so that a run can have its first step done and stop at the second, which is
// what stored() builds.
constexpr const char* kShipText =
    "name = \"Ship\"\n\n[[step]]\nid = \"build\"\nkind = \"agent\"\ntitle = \"Build\"\n"
    "instructions = \"Build it.\"\n\n[[step]]\nid = \"test\"\nkind = \"agent\"\ntitle = \"Test\"\n"
    "instructions = \"Test it.\"\n";

// Plain copies of what a test wants to know about a tab, so that no reference into the session's
// state leaves the lock.
struct TabFacts {
    std::string name;
    bool first_run_ask = false;
};

class WorkflowRuns : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        // The file has to be on disk before the list is read below; at(0) throws if no workflow is
        // found.
        fs::create_directories(folder_ / ".trelvin" / "workflows");
        std::ofstream(folder_ / ".trelvin" / "workflows" / "ship.toml") << kShipText;
        tab_ = new_fake_tab(folder_);
        ship_ = wf::list_workflows(folder_).at(0);
        wf::trust_workflow(ship_);
        // ship_ was read before the trust was recorded, so its own mark is still the old one and
        // is set here to match.
        ship_.trusted = true;
    }
    // Reads under the session's read lock and returns only after the coroutine has ended. The
    // lambda takes its arguments by value because its frame may outlive the lambda object.
    TabFacts facts(const std::string& tab) {
        auto read = [](std::shared_ptr<app::state::AppState> state,
                       std::string session) -> boost::asio::awaitable<TabFacts> {
            auto found = co_await app::sessions::find_session(*state->sessions, session);
            auto held = co_await found->state.read();
            co_return TabFacts{held->agent_name, held->first_run_ask};
        };
        return finish(runtime_, read(state_, tab));
    }
    // Changes the name under the write lock and waits for it, so a listing asked for afterwards
    // already sees the new name.
    void rename_tab(const std::string& tab, std::string name) {
        auto write = [](std::shared_ptr<app::state::AppState> state, std::string session,
                        std::string name) -> boost::asio::awaitable<void> {
            auto found = co_await app::sessions::find_session(*state->sessions, session);
            auto held = co_await found->state.write();
            held->agent_name = std::move(name);
        };
        finish(runtime_, write(state_, tab, std::move(name)));
    }
    // A run a quit or a failure left in the file: the second step failed.
    wf::Run stored(std::string id, std::int64_t started, std::string tab_name, std::string session,
                   const wf::Workflow& workflow) const {
        wf::Run run;
        run.id = std::move(id);
        run.workflow = workflow;
        run.tab = std::move(tab_name);
        run.session = std::move(session);
        run.space = folder_.string();
        run.status = wf::RunStatus::Failed;
        // Counted from 0: this is the second step, the one marked failed below. Messages to the
        // person count from 1 and call it step 2.
        run.current = 1;
        run.started = started;
        run.ended = started + 5;
        run.steps = {wf::StepRun{.status = wf::StepStatus::Done},
                     wf::StepRun{.status = wf::StepStatus::Failed}};
        return run;
    }
    // Writes exactly the given runs as the file's content, so runs from an earlier store() are
    // gone afterwards. The text is made before the lock is taken, which keeps the lock to the
    // write alone.
    static void store(const std::vector<wf::Run>& runs) {
        auto text = wf::write_workflow_runs_json(runs);
        ASSERT_TRUE(text) << text.error();
        // A live run's writer reads and rewrites the file under this lock;
        // a write beside it would be lost.
        std::lock_guard guard(wf::workflow_files_lock());
        wf::write_private_file_quietly(wf::workflow_runs_file(), *text);
    }
    // Asked from a window that is not a person's, which may list runs though it may not act on
    // them. A refused call is reported and gives an empty list.
    std::vector<std::string> listed_ids(const ordered_json& args = ordered_json::object()) {
        std::vector<std::string> ids;
        const auto listed = run("workflow_runs", args, "pet");
        EXPECT_TRUE(listed) << listed.error();
        if (listed)
            for (const auto& one : *listed) ids.push_back(one["id"]);
        return ids;
    }
    ordered_json start_ship() {
        const auto started =
            run("workflow_start", {{"session", tab_}, {"id", "ship"}, {"note", ""}, {"reviewed", nullptr}});
        EXPECT_TRUE(started) << started.error();
        return started ? *started : ordered_json();
    }
    // Gives the run's record on success and a string starting with "error: " on a refusal, so a
    // test can compare the sentence or ask is_object().
    ordered_json resume(const std::string& id, ordered_json from) {
        const auto resumed = run("workflow_resume", {{"run", id}, {"from", std::move(from)}});
        return resumed ? *resumed : ordered_json("error: " + resumed.error());
    }
    std::string tab_;
    wf::Workflow ship_;
};

TEST_F(WorkflowRuns, NoRunsGiveAnEmptyList) {
    // A null id means no filter, the same as leaving it out.
    EXPECT_EQ(shown(run("workflow_runs", {{"id", nullptr}}, "pet")), "[]");
}

TEST_F(WorkflowRuns, AStoredRunCarriesTheSessionOfTheTabNowOpenUnderItsName) {
    const std::string name = facts(tab_).name;
    // The first run bears the open tab's name, the second one that no tab has yet. The stored
    // session ids must not come back: the session is worked out from the name.
    store({stored("r-open", 100, name, "old-session", ship_), stored("r-closed", 90, "Later", "old", ship_)});
    auto sessions = [&] {
        std::vector<std::string> out;
        const auto listed = run("workflow_runs", ordered_json::object());
        if (listed)
            for (const auto& one : *listed) out.push_back(one["session"]);
        return out;
    };
    EXPECT_EQ(sessions(), (std::vector<std::string>{tab_, ""}));
    // The rename swaps the two: the second run now matches the open tab and the first matches
    // none, with the stored file unchanged.
    rename_tab(tab_, "Later");
    EXPECT_EQ(sessions(), (std::vector<std::string>{"", tab_}));
}

TEST_F(WorkflowRuns, LiveRunsComeFirstOnceEachAndTheFilterHoldsForThem) {
    const ordered_json live = start_ship();
    ASSERT_TRUE(live.is_object());
    const std::string live_id = live["id"];
    const std::int64_t started = live["started"];
    wf::Workflow other = ship_;
    other.id = "other";
    // A stored run with the live run's id, as the file may hold while the run goes on. Its note
    // differs, so the listing shows which of the two was used.
    wf::Run old_copy = stored(live_id, started, "x", "y", ship_);
    old_copy.note = "the stored copy";
    store({stored("r-later", started + 10, "x", "y", other), old_copy,
           stored("r-same", started, "x", "y", ship_), stored("r-earlier", started - 10, "x", "y", other)});

    // Newest start first: started + 10, then the two that began at the same moment, then started -
    // 10. On that tie the live run precedes the stored one, and its stored copy is left out.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"r-later", live_id, "r-same", "r-earlier"}));
    const auto listed = run("workflow_runs", ordered_json::object());
    ASSERT_TRUE(listed);
    // The empty note is the one start_ship() sent, so this row is the live run and not the stored
    // copy.
    EXPECT_EQ((*listed)[1]["note"], "");
    EXPECT_EQ((*listed)[1]["session"], tab_);
    EXPECT_EQ(listed_ids({{"id", "other"}}), (std::vector<std::string>{"r-later", "r-earlier"}));
    // The stored copy matches this filter too but still must not appear beside the live run.
    EXPECT_EQ(listed_ids({{"id", "ship"}}), (std::vector<std::string>{live_id, "r-same"}));
}

TEST_F(WorkflowRuns, ResumeRefusesWhatItCannotResume) {
    store({stored("r-gone", 100, "x", "closed-tab", ship_)});
    // Neither the stored session nor the tab name "x" belongs to an open tab.
    EXPECT_EQ(shown(run("workflow_resume", {{"run", "r-gone"}, {"from", 0}})),
              "error: Its tab is closed. Run the workflow again instead.");
    EXPECT_EQ(shown(run("workflow_resume", {{"run", "r-none"}, {"from", 0}})), "error: No such run.");
    // A tab whose folder went away.
    fs::create_directories(home_.root() / "other");
    const std::string bare = new_fake_tab(home_.root() / "other");
    auto forget = [](std::shared_ptr<app::state::AppState> state,
                     std::string session) -> boost::asio::awaitable<void> {
        auto tab = co_await app::sessions::find_session(*state->sessions, session);
        auto held = co_await tab->state.write();
        held->space.reset();
    };
    finish(runtime_, forget(state_, bare));
    // This run names its tab by session id; "x" is not the tab's name. The tab is found, so the
    // refusal is about its folder.
    store({stored("r-bare", 100, "x", bare, ship_)});
    EXPECT_EQ(shown(run("workflow_resume", {{"run", "r-bare"}, {"from", 0}})),
              "error: Its tab has no folder any more.");
    // `from` must be a whole number of 0 or more. The second store() dropped "r-gone" from the
    // file, so an error about the argument also shows that it is read before the run is looked up.
    for (const ordered_json& from : {ordered_json(-1), ordered_json(1.5), ordered_json("1")}) {
        const auto refused = run("workflow_resume", {{"run", "r-gone"}, {"from", from}});
        ASSERT_FALSE(refused) << from.dump();
        EXPECT_TRUE(refused.error().starts_with("invalid args `from`")) << refused.error();
    }
}

TEST_F(WorkflowRuns, AStoredRunResumesInItsOpenTabUpToWhereItStopped) {
    store({stored("r1", 100, facts(tab_).name, tab_, ship_)});
    // The run stopped at index 1, so 0 and 1 are allowed and 2 is one too far. The sentence says
    // "up to 2" because it counts steps from 1.
    EXPECT_EQ(resume("r1", 2), "error: Resume from a step up to 2, where it stopped.");
    const ordered_json resumed = resume("r1", 1);
    ASSERT_TRUE(resumed.is_object()) << resumed.dump();
    EXPECT_EQ(resumed["status"], "running");
    EXPECT_EQ(resumed["current"], 1);
    // Steps before the one resumed from keep their result; that step itself goes from failed back
    // to pending.
    EXPECT_EQ(resumed["steps"][0]["status"], "done");
    EXPECT_EQ(resumed["steps"][1]["status"], "pending");
    // Live now: the live copy is the one asked, and it is still going.
    EXPECT_EQ(resume("r1", 0), "error: This run is still going.");
    // The answer comes before the work, so a prompt reaching the agent is the proof that the
    // resumed run is really being driven.
    EXPECT_TRUE(trelvin::testing::eventually(
        [&] { return !trelvin::testing::fake_agent_received(agent_log_, "session/prompt").empty(); }));
}

TEST_F(WorkflowRuns, FromZeroStartsAgainAtTheFirstStep) {
    store({stored("r1", 100, facts(tab_).name, tab_, ship_)});
    const ordered_json resumed = resume("r1", 0);
    ASSERT_TRUE(resumed.is_object()) << resumed.dump();
    EXPECT_EQ(resumed["current"], 0);
    // This step was stored as done; resuming from 0 clears it so that it runs again.
    EXPECT_EQ(resumed["steps"][0]["status"], "pending");
    // The run goes on under its own id, so it is listed once and not as an old and a new run.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"r1"});
}

TEST_F(WorkflowRuns, AnImportedFirstRunAsksBeforeTheEngineIsAskedAndARefusalPutsTheLevelBack) {
    const auto imported = run(
        "workflow_import", {{"session", tab_}, {"text", kShipText}, {"id", "imported"}, {"scope", "repo"}});
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_EQ((*imported)["first_run"], true);
    // The stored run must point at the imported file by id and path, so that resuming it counts as
    // that workflow's first run.
    wf::Workflow workflow = ship_;
    workflow.id = "imported";
    workflow.path = (*imported)["path"].get<std::string>();
    store({stored("r1", 100, facts(tab_).name, tab_, workflow)});

    // Index 5 is beyond the stop at index 1, so the engine refuses. Both marks must then be clear,
    // or the tab would go on asking with no run to end it.
    EXPECT_EQ(resume("r1", 5), "error: Resume from a step up to 2, where it stopped.");
    EXPECT_FALSE(wf::set_aside_level_of(tab_));
    EXPECT_FALSE(facts(tab_).first_run_ask);

    // The same call with a valid step succeeds: the tab's level is now set aside and the tab asks
    // for as long as this first run lasts.
    ASSERT_TRUE(resume("r1", 0).is_object());
    EXPECT_TRUE(wf::set_aside_level_of(tab_));
    EXPECT_TRUE(facts(tab_).first_run_ask);
    // Refused while it goes: the first run keeps asking.
    EXPECT_EQ(resume("r1", 0), "error: This run is still going.");
    EXPECT_TRUE(wf::set_aside_level_of(tab_));
    EXPECT_TRUE(facts(tab_).first_run_ask);
    // The level set aside is looked up by tab id alone, outside the fixture's own state, so it is
    // put back here instead of being left behind when the test ends.
    finish(runtime_, wf::restore_tab_level_after_first_run(*state_->workflow_services, tab_));
}

}  // namespace
}  // namespace trelvin::desktop
