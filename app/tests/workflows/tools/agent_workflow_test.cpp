// An agent that writes a workflow and starts it, mid-turn over the real
// bridge: its own approval step is never its own to decide, and its check
// commands start only where the tab would run them anyway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workflow_tools_fixture.hpp"
#include "testing/slurp.hpp"
#include "workflows/host/commands.hpp"
#include "workflows/listing.hpp"

namespace trelvin::app::workflows {
namespace {

using namespace std::chrono_literals;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

const std::string kDefinition =
    "name = \"Ship\"\n[[step]]\nid = \"a\"\ntitle = \"Build\"\ninstructions = \"Build it.\"\n[[step]]\nid = "
    "\"t\"\ntitle = \"Test\"\nkind = \"check\"\ncheck = \"true\"\n[[step]]\nid = \"ok\"\ntitle = "
    "\"Approve\"\nkind = \"approval\"\nmessage = \"Look at it.\"\n";

std::string mcp_line(const std::string& tool, const ordered_json& args) {
    return "  mcp_call " + tool + " " + args.dump() + "\n" + kShowResult;
}

// The person's turn: create, then start. The next turn is step 1: it is
// reported, then the approval step is tried too.
std::string agent_scenario() {
    return "on session/prompt\n" +
           mcp_line("create_workflow", {{"id", "ship"}, {"definition", kDefinition}}) +
           mcp_line("start_workflow", {{"workflow", "ship"}}) + kEndTurn + "on session/prompt\n" +
           report_line("a", "done") + report_line("ok", "done") + kEndTurn + "on session/prompt\n" + kEndTurn;
}

class AgentWorkflow : public WorkflowToolsTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_app(agent_scenario(), 10s)); }
    void set_bypass() {
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            (co_await worker_->state.write())->auto_approve = true;
        }());
    }
};

TEST_F(AgentWorkflow, ItsOwnApprovalStepWaitsForThePersonInABypassTab) {
    set_bypass();
    // Step 1's turn follows the person's at once: no wait for the tab to rest between them.
    window_->submit(worker_->id, "Set up a shipping workflow and follow it.");
    ASSERT_TRUE(eventually([&] { return bridge_results().size() == 4; }))
        << trelvin::testing::slurp(worker_log_);
    const auto results = bridge_results();
    EXPECT_EQ(results[0]["isError"], false) << results[0].dump();
    EXPECT_EQ(text_of(results[1]),
              "Started \"Ship\" (3 steps). End your turn: Trelvin will give you the first step.");
    const auto sent = prompts(worker_log_);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_NE(sent[1].find("Build it."), std::string::npos) << sent[1];

    EXPECT_EQ(results[2]["isError"], false) << results[2].dump();
    EXPECT_NE(text_of(results[2]).find("waiting for the person's approval"), std::string::npos)
        << text_of(results[2]);
    EXPECT_EQ(results[3]["isError"], true) << results[3].dump();
    auto run = run_of(worker_);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->agent_made);
    EXPECT_EQ(run->status, RunStatus::Waiting);
    EXPECT_EQ(run->current, 2u);
    EXPECT_EQ(run->steps[2].status, StepStatus::Waiting);
    EXPECT_TRUE(window_->payloads("workflow-trust").empty());
}

TEST_F(AgentWorkflow, AtAskTheStartWaitsForThePersonsReview) {
    ASSERT_NO_FATAL_FAILURE(worker_turn("Set up a shipping workflow and follow it."));
    ASSERT_TRUE(eventually([&] { return bridge_results().size() == 2; }));
    const auto results = bridge_results();
    EXPECT_EQ(results[0]["isError"], false);
    EXPECT_EQ(results[1]["isError"], true);
    EXPECT_EQ(text_of(results[1]),
              "The person has to review this workflow's commands first; Trelvin is showing them.");
    const auto shown = window_->payloads("workflow-trust");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["commands"], ordered_json::parse(R"([["t","true"]])"));
    EXPECT_FALSE(run_of(worker_));
}

// A run the app restored knows nothing of who made its workflow: the resume
// reads the authors record again.
TEST_F(AgentWorkflow, AResumedRunOfAnAgentMadeWorkflowIsMarkedAgain) {
    ASSERT_FALSE(
        call("create_workflow", {{"id", "ship"}, {"definition", kDefinition}}, worker_->id).is_error);
    std::optional<Workflow> saved;
    for (auto& w : list_workflows(repo_))
        if (w.id == "ship") saved = w;
    ASSERT_TRUE(saved);
    saved->trusted = true;
    auto started = state_->workflows->start_workflow_run(
        *host_, worker_->id, name_of(worker_), repo_.string(), "main", "", *saved, std::nullopt, false);
    ASSERT_TRUE(started);
    ASSERT_FALSE(started->agent_made);
    state_->workflows->apply_run_change(worker_->id, *host_, [](WfRun& run) {
        run.current = 2;
        finish_run(run, RunStatus::Stopped, "stopped");
    });

    auto resumed = finish(runtime_, resume_workflow_command(state_->workflow_services, started->id, 2));
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_TRUE(resumed->agent_made);
    ASSERT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Waiting); }));
    EXPECT_TRUE(run_of(worker_)->agent_made);
    EXPECT_EQ(run_of(worker_)->steps[2].status, StepStatus::Waiting);
}

}  // namespace
}  // namespace trelvin::app::workflows
