// workflow_step as the tab's agent calls it: over the real bridge mid-turn,
// and through the tab registry the bridge builds, on the assembled state
// with real checks and a shortened reply wait.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "async/oneshot.hpp"
#include "json/writer.hpp"
#include "support/workflow_tools_fixture.hpp"
#include "testing/ajv_check.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "workflows/texts.hpp"
#include "workflows/tools/create.hpp"
#include "workflows/tools/start.hpp"
#include "workflows/tools/step.hpp"
#include "workflows/tools/unstick.hpp"

namespace trelvin::app::workflows {
namespace {

using namespace std::chrono_literals;
using json::ordered_json;
using trelvin::testing::eventually;

// Every wait answer shares this frame, so a case gives only its middle phrase. The comparisons are
// exact, so a change to the wording in texts.hpp must be repeated here.
std::string recorded(const std::string& phrase) {
    return "Recorded. Trelvin is now " + phrase +
           ". End your turn now. Trelvin will message you with what comes next. Do not start any later step.";
}

TEST(WorkflowToolSchemas, EqualTheirGoldenFilesAndPassAjv) {
    // The title does three jobs: it names the golden file, labels the trace and keys the schema in
    // the object handed to ajv. A fifth entry therefore needs its own golden file and a new count
    // in the verdict below.
    const std::vector<std::pair<std::string, ordered_json>> schemas = {
        {"StepInput", step_input_schema()},
        {"UnstickInput", unstick_input_schema()},
        {"StartInput", start_input_schema()},
        {"CreateInput", create_input_schema()}};
    ordered_json all = ordered_json::object();
    for (const auto& [title, schema] : schemas) {
        SCOPED_TRACE(title);
        const auto golden =
            trelvin::testing::source_path("app/tests/workflows/tools/golden/" + title + ".json");
        // The writer's text has no final newline while the golden file ends in one, so it is added
        // here. The ordered json type keeps the keys in the order the schema gives them, which
        // makes their order part of the comparison.
        EXPECT_EQ(json::write_pretty(schema).value() + "\n", trelvin::testing::slurp(golden));
        all[title] = schema;
    }
    trelvin::testing::TempDir dir;
    auto verdict = trelvin::testing::check_schemas_with_ajv(all, dir.path());
    // The skip comes after the loop, so the golden files are compared even on a machine where ajv
    // cannot run.
    if (verdict.skipped) GTEST_SKIP() << *verdict.skipped;
    EXPECT_EQ(verdict.out, "VALID 4\n") << verdict.err;
}

TEST(WorkflowToolDescriptions, AreTheTextsAgentsReadByteForByte) {
    trelvin::testing::TestHome home;
    tools::ToolRegistry registry;
    // An empty state and no wait are enough here, because the test reads names and descriptions
    // and calls no tool.
    register_workflow_tools(registry, {}, std::nullopt);
    // The list is expected in alphabetical order. It is an ASSERT because the lookups below
    // dereference what find returns, and a missing tool must end the test first.
    ASSERT_EQ(registry.names(), (std::vector<std::string>{"create_workflow", "start_workflow",
                                                          "unstick_workflow", "workflow_step"}));
    EXPECT_EQ(
        registry.find("workflow_step")->description(),
        "Report the workflow step you are on. Call it once when the current step is finished (status done) "
        "or when you cannot finish it (status failed), with a one-line note. Its answer tells you what "
        "happens next: the next step's instructions, a check that failed and must be fixed, or to end your "
        "turn and wait for Trelvin. You can only report the current step, only agent steps, and only in "
        "your own tab. Checks are Trelvin's; approvals are your parent agent's or the person's, except one "
        "Trelvin tells you is yours to decide.");
    // The description holds runs of exactly ten blanks inside its sentences. They are kept in a
    // named string, whose size is asserted, because a blank lost from a long literal would be hard
    // to see.
    const std::string ten = "          ";
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(
        registry.find("unstick_workflow")->description(),
        "When a workflow in a tab you opened is stuck on a failed step (Trelvin tells you, with the "
        "check's output)," +
            ten +
            "decide what happens: retry runs it again, fix sends that tab the failure and your note to fix "
            "and report" +
            ten +
            "again, skip goes past it with your reason recorded. Only for tabs you opened, only a failed "
            "step. Read the" +
            ten +
            "output first: a check Trelvin \"could not run\" (not found, exit 126/127) never ran: fix the "
            "environment, then retry; a real failure is the tab's" +
            ten + "to fix. Skip only what the task does not need, and say so to the person.");
}

TEST(WorkflowStepInput, ReadsObjectsAndArraysAndRefusesWithTheReadersText) {
    // The array form is positional: step, status, then note, which may be left out and reads as
    // empty. The status may also be an object with the variant as its key and null as its value.
    // The reader keeps the blanks around the id; matching it to a step is left to the tool.
    auto listed = json::from_value<StepInput>(ordered_json::parse(R"([" deploy ", {"failed": null}])"));
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->step, " deploy ");
    EXPECT_EQ(listed->status, StepReport::Failed);
    EXPECT_EQ(listed->note, "");
    // The key "why" is not a field of the input, and its number is ignored rather than refused.
    auto object = json::from_value<StepInput>(ordered_json::parse(R"({"step":"a","status":"done","why":1})"));
    ASSERT_TRUE(object) << object.error().message();
    EXPECT_EQ(object->status, StepReport::Done);
}

// The answer when the run sent nothing while the call waited.
TEST(WorkflowStepAnswer, SaysWhatTheRunNowWaitsFor) {
    // Builds a three-step run standing on its second step. Without an approver that step is a
    // plain agent step; with one it becomes an approval. The parent is a pair of tab id and name,
    // and the answers show the name, agent-9.
    auto run_with = [](RunStatus status, std::optional<Approver> approver, bool parent) {
        WfRun run;
        run.status = status;
        run.workflow.steps = {agent_step("a"), agent_step("b"), agent_step("c")};
        if (approver) run.workflow.steps[1] = approval_step("b", *approver);
        run.current = 1;
        if (parent) run.parent = std::pair<std::string, std::string>{"tab-9", "agent-9"};
        return run;
    };
    struct Case {
        const char* what;
        std::optional<WfRun> run;
        std::string answer;
    };
    // A waiting step goes to the parent only if it is an approval for Parent or Auto and the run
    // has a parent. Every other waiting case here falls to the person, even a non-approval step of
    // a run with a parent. Stopped, interrupted and absent runs get the same words as a running
    // one.
    const std::vector<Case> cases = {
        {"waits on the parent", run_with(RunStatus::Waiting, Approver::Parent, true),
         recorded("waiting for agent-9's approval")},
        {"an auto approval with a parent", run_with(RunStatus::Waiting, Approver::Auto, true),
         recorded("waiting for agent-9's approval")},
        {"the person approves", run_with(RunStatus::Waiting, Approver::Person, true),
         recorded("waiting for the person's approval")},
        {"a parent approver without a parent", run_with(RunStatus::Waiting, Approver::Parent, false),
         recorded("waiting for the person's approval")},
        {"a check waits for the go-ahead", run_with(RunStatus::Waiting, std::nullopt, true),
         recorded("waiting for the person's approval")},
        {"failed with a parent", run_with(RunStatus::Failed, std::nullopt, true),
         "Recorded. A step failed: Trelvin is now waiting for agent-9 or the person to retry, fix or skip "
         "it. "
         "End your turn now. Trelvin will message you with what comes next. Do not start any later step."},
        {"failed alone", run_with(RunStatus::Failed, std::nullopt, false),
         recorded("waiting for the person (a step failed)")},
        {"done", run_with(RunStatus::Done, std::nullopt, false),
         "[Trelvin workflow] All 3 steps are done. Give the person a short closing summary and end your "
         "turn."},
        {"running", run_with(RunStatus::Running, std::nullopt, false), recorded("running a check")},
        {"stopped", run_with(RunStatus::Stopped, std::nullopt, true), recorded("running a check")},
        {"interrupted", run_with(RunStatus::Interrupted, std::nullopt, true), recorded("running a check")},
        {"no run", std::nullopt, recorded("running a check")},
    };
    for (const auto& c : cases) EXPECT_EQ(step_answer_after_wait(c.run), c.answer) << c.what;
}

class WorkflowStepOverTheBridge : public WorkflowToolsTest {};

TEST_F(WorkflowStepOverTheBridge, EachNextStepIsTheAnswerAndNeverAlsoAPrompt) {
    // The first prompt's turn makes three reports in a row, which works only if each call returns
    // the next instructions. The second block just ends the turn, so a stray prompt would show up
    // as a second entry in the log. Ten seconds leave ample room for the check to end within the
    // wait.
    ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n" + report_line("a", "done") +
                                          report_line("b", "done") + report_line("d", "done") + kEndTurn +
                                          "on session/prompt\n" + kEndTurn,
                                      10s));
    begin({agent_step("a"), agent_step("b"), check_step("c", "true"), agent_step("d")});
    // One result is expected for each of the three reports; the check step in the middle is run by
    // Trelvin and is reported by nobody.
    ASSERT_TRUE(eventually([&] { return bridge_results().size() == 3; }))
        << trelvin::testing::slurp(worker_log_);
    const auto results = bridge_results();
    for (const auto& result : results) EXPECT_EQ(result["isError"], false) << result.dump();
    EXPECT_NE(text_of(results[0]).find("Do step b."), std::string::npos) << text_of(results[0]);
    // The answer to b skips over c: the call stayed open while the check ran, and it returned the
    // instructions of d.
    EXPECT_NE(text_of(results[1]).find("Do step d."), std::string::npos) << text_of(results[1]);
    EXPECT_EQ(text_of(results[2]),
              "[Trelvin workflow] All 4 steps are done. Give the person a short closing summary and end your "
              "turn.");
    ASSERT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Done); }));
    const auto run = run_of(worker_);
    EXPECT_EQ(run->steps[2].status, StepStatus::Done) << "the check ran between the reports";
    // Settled: nothing more reaches the agent as a prompt.
    std::this_thread::sleep_for(300ms);
    const auto sent = prompts(worker_log_);
    // The one prompt is the run's opening one for step a. A second would mean that a next step was
    // sent twice, as an answer and as a prompt.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Do step a."), std::string::npos);
}

TEST_F(WorkflowStepOverTheBridge, ACheckLongerThanTheWaitIsRecordedAndItsOutcomeComesAsAPrompt) {
    // The wait of 300 ms is far shorter than the check's 1.5 s, so the call for a must give up
    // while c still runs. The script's second block reports d, and it runs only if the outcome
    // arrives as a new prompt.
    ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n" + report_line("a", "done") + kEndTurn +
                                          "on session/prompt\n" + report_line("d", "done") + kEndTurn,
                                      300ms));
    begin({agent_step("a"), check_step("c", "sleep 1.5"), agent_step("d")});
    ASSERT_TRUE(eventually([&] { return bridge_results().size() == 2; }))
        << trelvin::testing::slurp(worker_log_);
    const auto results = bridge_results();
    EXPECT_EQ(results[0]["isError"], false);
    EXPECT_EQ(text_of(results[0]), recorded("running a check"));
    EXPECT_EQ(text_of(results[1]),
              "[Trelvin workflow] All 3 steps are done. Give the person a short closing summary and end your "
              "turn.");
    const auto sent = prompts(worker_log_);
    // One prompt opened step a, and the other brought step d after the check had passed.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("Do step d."), std::string::npos) << sent[1];
    EXPECT_TRUE(eventually([&] { return run_is(worker_, RunStatus::Done); }));
}

// The check ends about when the wait does: the next step reaches the agent
// once, as the answer or as a prompt, never both and never neither.
class ASendOnTheTimeOut : public WorkflowToolsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ASendOnTheTimeOut, ReachesTheAgentExactlyOnce) {
    // The parameter is the reply wait in milliseconds, while the check below sleeps for 300 ms in
    // each instance.
    ASSERT_NO_FATAL_FAILURE(start_app(
        "on session/prompt\n" + report_line("a", "done") + kEndTurn + "on session/prompt\n" + kEndTurn,
        std::chrono::milliseconds(GetParam())));
    begin({agent_step("a"), check_step("c", "sleep 0.3"), agent_step("d")});
    // Counts the instructions of d over both ways they can reach the agent, the tool results and
    // the prompts, so one number shows a loss (0) as well as a double send (2).
    auto seen = [&] {
        std::size_t n = 0;
        for (const auto& result : bridge_results()) n += count_of(text_of(result), "Do step d.");
        for (const auto& prompt : prompts(worker_log_)) n += count_of(prompt, "Do step d.");
        return n;
    };
    ASSERT_TRUE(eventually([&] { return bridge_results().size() == 1 && seen() >= 1; }))
        << trelvin::testing::slurp(worker_log_);
    // The poll above stops at the first arrival. The pause gives a second copy time to come in
    // before the exact count is checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(seen(), 1u) << trelvin::testing::slurp(worker_log_);
}

// The values lie on both sides of the 300 ms sleep: 250 runs out before the check can end, and 400
// leaves it some room. Starting the check takes time too, so the values just above 300 are the
// closest race.
INSTANTIATE_TEST_SUITE_P(AroundTheCheck, ASendOnTheTimeOut, ::testing::Values(250, 300, 330, 360, 400));

// The scripted agent ends its turns without reporting, so the tests make the calls themselves and
// no other report moves the run.
class WorkflowStepCalls : public WorkflowToolsTest {
protected:
    // A fatal failure in start_app returns only from that function. Passing it on makes SetUp
    // fail, and gtest then leaves out the test body, which relies on the started app.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n" + kEndTurn, 10s)); }
};

TEST_F(WorkflowStepCalls, RefusesBadInputNoTabNoRunAndAnotherStep) {
    const std::string no_run = "No workflow is running in this tab.";
    struct Case {
        ordered_json args;
        std::string tab;
        std::string answer;
    };
    // The malformed inputs come from a tab without a run and still get their reader's text, so the
    // input is read before the run is looked up. An empty tab id, an unknown tab and a tab without
    // a run share one answer.
    const std::vector<Case> before_any_run = {
        {{{"status", "done"}}, worker_->id, "bad input: missing field `step`"},
        {{{"step", "a"}}, worker_->id, "bad input: missing field `status`"},
        {{{"step", "a"}, {"status", "maybe"}},
         worker_->id,
         "bad input: unknown variant `maybe`, expected `done` or `failed`"},
        {{{"step", 3}, {"status", "done"}},
         worker_->id,
         "bad input: invalid type: integer `3`, expected a string"},
        {{{"step", "a"}, {"status", "done"}}, "", no_run},
        {{{"step", "a"}, {"status", "done"}}, "tab-gone", no_run},
        {{{"step", "a"}, {"status", "done"}}, worker_->id, no_run},
    };
    for (const auto& c : before_any_run) {
        const auto out = call("workflow_step", c.args, c.tab);
        EXPECT_TRUE(out.is_error) << c.args.dump();
        EXPECT_EQ(out.text, c.answer) << c.args.dump();
    }

    begin_quiet({agent_step("deploy"), agent_step("verify")});
    // The copy covers the whole run, so the comparison after the refusal would also catch a change
    // outside the step's status.
    const auto before = run_of(worker_);
    const auto other = call("workflow_step", {{"step", "verify"}, {"status", "done"}}, worker_->id);
    EXPECT_TRUE(other.is_error);
    EXPECT_EQ(other.text, "The current step is \"deploy\", not \"verify\". Finish \"deploy\" first.");
    EXPECT_EQ(run_of(worker_), before) << "a refused report changes nothing";
}

TEST_F(WorkflowStepCalls, AnIdWithBlanksIsTheIdAndTheNextStepIsTheAnswer) {
    begin_quiet({agent_step("deploy"), agent_step("verify")});
    // The reader keeps the blanks, so this passes only if the tool trims the id before it compares
    // it with the current step.
    const auto out = call("workflow_step", ordered_json::parse(R"([" deploy ", "done"])"), worker_->id);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_NE(out.text.find("Do step verify."), std::string::npos) << out.text;
    const auto run = run_of(worker_);
    EXPECT_EQ(run->current, 1u);
    EXPECT_EQ(run->steps[0].status, StepStatus::Done);
}

TEST_F(WorkflowStepCalls, AFailedStepWithoutAParentWaitsForThePerson) {
    begin_quiet({agent_step("deploy"), agent_step("verify")});
    const auto out =
        call("workflow_step", {{"step", "deploy"}, {"status", "failed"}, {"note", "no access"}}, worker_->id);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, recorded("waiting for the person (a step failed)"));
    const auto run = run_of(worker_);
    EXPECT_EQ(run->status, RunStatus::Failed);
    // The note of a failed report becomes the step's reason for failing.
    EXPECT_EQ(run->steps[0].why, "no access");
}

// A later report's slot replaces the waiting call's: that call stops
// waiting at once and answers by what the run waits for.
TEST_F(WorkflowStepCalls, ASecondReportClosesTheFirstCallsSlot) {
    // The sleep must outlast the whole test: the check still has to be running after the 200 ms
    // look and the wait of up to 2 s below.
    begin_quiet({agent_step("deploy"), check_step("c", "sleep 4"), agent_step("verify")});
    calls::CallContext context;
    context.tab_id = worker_->id;
    // The call runs on the runtime and gives a future, so this thread can watch it while it is
    // pending. A blocking call would leave no moment to replace its slot.
    auto first = boost::asio::co_spawn(
        runtime_.make_strand(),
        registry_.call_tool("workflow_step", {{"step", "deploy"}, {"status", "done"}}, context),
        boost::asio::use_future);
    // Checking shows that the report was recorded and the run moved on to c, so what the call
    // still waits for is the run's next message.
    ASSERT_TRUE(eventually([&] {
        auto run = run_of(worker_);
        return run && run->steps[1].status == StepStatus::Checking;
    }));
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout) << "it waits for the run's words";
    // What a later report of the tab does first: its own slot replaces this one.
    auto [sender, receiver] = async::oneshot<std::string>();
    state_->workflows->put_step_waiter(worker_->id, std::move(sender));
    // Two seconds is less than both the 10 s reply wait and the 4 s check, so neither of them can
    // be what ended the call.
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(run_of(worker_)->steps[1].status, StepStatus::Checking) << "answered before the check ended";
    const auto out = first.get();
    EXPECT_FALSE(out.is_error);
    EXPECT_EQ(out.text, recorded("running a check"));
}

TEST_F(WorkflowStepCalls, BothToolsAreOfferedOverTheBridge) {
    if (!trelvin::testing::mcp_sdk_ready())
        GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    // The token is the one for the worker's tab. The client runs two steps, a listing and a call,
    // and their results come back in that order under "steps".
    const auto listed = trelvin::testing::run_mcp_sdk_client(
        *state_->bridge.url, state_->bridge.tokens->token_for(worker_->id),
        {"list", trelvin::testing::mcp_sdk_call("workflow_step", {{"step", "a"}, {"status", "done"}})});
    ASSERT_FALSE(listed.contains("error")) << listed.dump();
    std::vector<std::string> names;
    for (const auto& name : listed["steps"][0]) names.push_back(name);
    // The names are searched for rather than compared as a list, so other tools on the bridge do
    // not affect the test.
    EXPECT_NE(std::find(names.begin(), names.end(), "workflow_step"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "unstick_workflow"), names.end());
    // The refusal arrives as a normal tool result marked as an error, not as a failure of the
    // protocol, so the agent gets to read its text.
    EXPECT_EQ(listed["steps"][1]["isError"], true);
    EXPECT_EQ(listed["steps"][1]["content"][0]["text"], "No workflow is running in this tab.");
}

}  // namespace
}  // namespace trelvin::app::workflows
