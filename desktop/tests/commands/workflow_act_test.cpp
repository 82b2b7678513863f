// workflow_act through the command table from the window labels, on the
// state the running application assembles: a run in a tab on the fake
// agent, real checks, the run going on in its own task after the answer.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/host.hpp"
#include "workflows/loop.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
namespace wf = app::workflows;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::shown;

// The parameters are taken by value so that the coroutine's frame keeps the state, the host and
// the tab id alive: begin() spawns it detached, and references to the fixture's members could
// outlive them.
boost::asio::awaitable<void> advance(std::shared_ptr<app::state::AppState> app, wf::WorkflowHostPtr host,
                                     std::string tab) {
    auto op = wf::advance_workflow_run(*app->workflows, *host, std::move(tab));
    co_await std::move(op);
}

class WorkflowAct : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The scripted agent answers a prompt with "Ok." and ends its turn but never reports the
        // step's outcome, so an agent step does not complete by itself. The macro is needed
        // because a fatal failure inside a helper only leaves that helper; without it SetUp would
        // go on.
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
            "on session/prompt\n  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":"
            "\"text\",\"text\":\"Ok.\"}}\n  reply {\"stopReason\":\"end_turn\"}\n"));
        fs::create_directories(folder_);
        tab_ = new_fake_tab(folder_);
        host_ = wf::make_workflow_host(state_->workflow_services);
    }

    // A trusted run of `steps` in the tab, driven from its first step.
    std::string begin(std::vector<wf::Step> steps) {
        wf::Workflow workflow;
        workflow.id = "ship";
        workflow.name = "Ship";
        workflow.trusted = true;
        workflow.steps = std::move(steps);
        // Starting only records the run and gives its id; the steps are driven by advance(),
        // spawned below.
        auto started = state_->workflows->start_workflow_run(*host_, tab_, "agent-1", folder_.string(), "",
                                                             "", workflow, std::nullopt, false);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
        // gives a string. On failure the caller gets an empty id.
        EXPECT_TRUE(started.has_value());
        // Detached: nobody waits for the run, so the tests must poll with eventually() before they
        // rely on how far it has come.
        boost::asio::co_spawn(runtime_.make_strand(), advance(state_, host_, tab_), boost::asio::detached);
        return started ? started->id : std::string();
    }
    static wf::Step agent(const std::string& id) {
        wf::Step step;
        step.id = id;
        step.title = "Step " + id;
        step.instructions = "Do step " + id + ".";
        return step;
    }
    // The command prints "broken" before it exits with 1, so a test can look for that word in the
    // failure report sent to the agent.
    static wf::Step failing_check(const std::string& id) {
        wf::Step step;
        step.id = id;
        step.kind = wf::StepKind::Check;
        step.title = "Check " + id;
        step.check = "echo broken; exit 1";
        return step;
    }
    // False also while the tab has no active run, which makes it fit for polling. A failed run
    // still counts as the tab's active run, so waiting for Failed works.
    bool run_is(wf::RunStatus status) {
        auto run = state_->workflows->active_run_of_tab(tab_);
        return run && run->status == status;
    }
    // Takes the text of the first content block of each session/prompt in the agent's log, in the
    // log's order, so back() is the latest prompt.
    std::vector<std::string> prompts() {
        std::vector<std::string> out;
        for (const auto& p : trelvin::testing::fake_agent_received(agent_log_, "session/prompt"))
            out.push_back(p["params"]["prompt"][0]["text"]);
        return out;
    }
    // A note left out is sent as JSON null and not dropped from the arguments. The default window
    // is one that counts as a person's.
    CommandResult act(const std::string& run, const std::string& action, ordered_json note = nullptr,
                      const std::string& window = "main") {
        // The parameter `run` hides the fixture's method of that name, hence `this->`.
        return this->run("workflow_act", {{"run", run}, {"action", action}, {"note", std::move(note)}},
                         window);
    }

    std::string tab_;
    wf::WorkflowHostPtr host_;
};

TEST_F(WorkflowAct, ANonPersonsWindowIsRefusedBeforeTheRunIsLookedUp) {
    const std::string id = begin({agent("a"), agent("b")});
    // Settled first: the agent never reports, so after one reminder the step
    // fails; a run still going would change beside the refusals.
    ASSERT_TRUE(eventually([&] { return run_is(wf::RunStatus::Failed); }));
    const auto before = state_->workflows->active_run_of_tab(tab_);
    // The unknown id and the real one must get the same sentence. If the run were looked up first,
    // "no-such-run" would answer "No such run." as it does for the main window below.
    for (const char* window : {"pet", "preview-1", "notes"}) {
        EXPECT_EQ(shown(act("no-such-run", "stop", nullptr, window)), "error: Only a person can do that.");
        EXPECT_EQ(shown(act(id, "stop", nullptr, window)), "error: Only a person can do that.");
    }
    // Compares the whole run with the copy taken before, so a refused stop that still changed a
    // step or a status would show.
    EXPECT_EQ(state_->workflows->active_run_of_tab(tab_), before);
    EXPECT_EQ(shown(act("no-such-run", "stop")), "error: No such run.");
    const auto bad = act(id, "undo");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("unknown variant `undo`"), std::string::npos) << bad.error();
}

TEST_F(WorkflowAct, RefusalsOfTheEngineAreAnsweredUnchanged) {
    const std::string id = begin({agent("a"), agent("b")});
    // Once a prompt has gone out, the first agent step is under way: it waits for no approval and
    // has not failed, which is what each refusal below says.
    ASSERT_TRUE(eventually([&] { return !prompts().empty(); }));
    EXPECT_EQ(shown(act(id, "approve")), "error: Nothing is waiting for approval.");
    EXPECT_EQ(shown(act(id, "retry")), "error: Nothing has failed.");
    EXPECT_EQ(shown(act(id, "fix", "x")), "error: Nothing has failed.");
}

TEST_F(WorkflowAct, StopAnswersTheStoppedRun) {
    const std::string id = begin({agent("a"), agent("b")});
    ASSERT_TRUE(eventually([&] { return !prompts().empty(); }));
    const auto answer = act(id, "stop");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["id"], id);
    EXPECT_EQ((*answer)["session"], tab_);
    EXPECT_EQ((*answer)["status"], "stopped");
    EXPECT_EQ((*answer)["why"], "Stopped by you");
    // A stopped run is still found by its id, so a second stop is told that the run is over and
    // not that there is none.
    EXPECT_EQ(shown(act(id, "stop")), "error: This run is over.");
}

TEST_F(WorkflowAct, FixWithANoteSendsTheTabWhatThePersonSays) {
    const std::string id = begin({failing_check("lint"), agent("b")});
    ASSERT_TRUE(eventually([&] { return run_is(wf::RunStatus::Failed); }));
    // Counted after the failure and before the fix, so that only a prompt caused by the fix ends
    // the wait below.
    const std::size_t before = prompts().size();
    const auto answer = act(id, "fix", "Use the other port.");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], "running");
    ASSERT_TRUE(eventually([&] { return prompts().size() > before; }));
    const std::string sent = prompts().back();
    // The note must close the prompt, set off by a blank line; the check's output stands somewhere
    // before it.
    EXPECT_TRUE(sent.ends_with("\n\nThe person says: Use the other port.")) << sent;
    EXPECT_NE(sent.find("broken"), std::string::npos) << "the failure report comes first: " << sent;
}

TEST_F(WorkflowAct, SkipWithoutANoteRecordsSkippedByYou) {
    const std::string id = begin({failing_check("lint"), agent("b")});
    ASSERT_TRUE(eventually([&] { return run_is(wf::RunStatus::Failed); }));
    const auto answer = act(id, "skip");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["steps"][0]["status"], "skipped");
    EXPECT_EQ((*answer)["steps"][0]["by"], "you");
    EXPECT_EQ((*answer)["current"], 1);
    // The event comes through the main loop after the answer, and others may come before it, so
    // each poll looks through everything delivered so far.
    ASSERT_TRUE(eventually([&] {
        auto all = sink_.wait_for(1);
        if (!all) return false;
        for (const auto& d : *all)
            if (d.payload.dump().find("\"skipped by you\"") != std::string::npos) return true;
        return false;
    }));
    // The run went on by itself to the next step.
    ASSERT_TRUE(eventually([&] {
        // One copy serves both the empty check and back(), so that back() is never called on an
        // empty list.
        const auto sent = prompts();
        return !sent.empty() && sent.back().find("Do step b.") != std::string::npos;
    }));
}

}  // namespace
}  // namespace trelvin::desktop
