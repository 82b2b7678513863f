// The step state machine driven through its operations: one table of
// transitions (state and event give state, action and the queued effects),
// the longer roads of retries, passes and silent turns, and one table of
// refusals, each leaving the run byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {
namespace {

using Kind = NextAction::Kind;
using StoredRun = workflows::Run;

// Starts from a value-initialised step, so the fields not set here keep their defaults, and a test
// changes only what it is about. The title "T a" of a step "a" is what the parent lines quote.
Step step(std::string id, StepKind kind) {
    Step s{};
    s.id = std::move(id);
    s.kind = kind;
    s.title = "T " + s.id;
    s.icon = "box";
    s.instructions = "Do it.";
    return s;
}

// The run belongs to "Ada", the name that shows in the texts, and its parent, if wanted, is "Boss"
// in tab t0. The outbox is emptied so that a test sees only the effects of its own operations.
StoredRun make(std::vector<Step> steps, bool parent = false) {
    Workflow wf{};
    wf.name = "Flow";
    wf.icon = "flow";
    wf.steps = std::move(steps);
    auto run = new_run("wr_1", wf, "Ada", "s", "/x", "main", "note", false);
    if (parent) run.parent = {"t0", "Boss"};
    run.outbox.clear();
    return run;
}

// The outbox in short: "E state[/detail]", "E end status", "N text", "P text".
std::vector<std::string> effects(StoredRun& run) {
    std::vector<std::string> out{};
    for (const auto& effect : run.outbox) {
        if (auto* e = std::get_if<RunEvent>(&effect)) {
            const auto& ev = e->event;
            // Only step events carry a state and perhaps a detail, giving for example "E failed/no
            // sh". For any other event the text is its "what" alone, as in "E end".
            if (ev["what"] == "step")
                out.push_back("E " + ev["state"].get<std::string>() +
                              (ev.contains("detail") ? "/" + ev["detail"].get<std::string>() : ""));
            else
                out.push_back("E " + ev["what"].get<std::string>());
        } else if (auto* n = std::get_if<RunNotice>(&effect)) {
            out.push_back("N " + n->text);
        } else {
            // Only the first line of a parent line is kept. If there is no newline, find gives
            // npos and substr returns the whole text.
            auto text = std::get<RunParentLine>(effect).text;
            out.push_back("P " + text.substr(0, text.find('\n')));
        }
    }
    run.outbox.clear();
    return out;
}

// A plain failure: the check ran and did not pass, with neither infra nor stopped set. Of the
// three kinds of failure used here, this is the one that on_fail retry answers with another
// attempt.
review::CheckRun failed_check(std::string output = "boom") {
    return review::CheckRun{.passed = false, .summary = "1 failed", .output = std::move(output)};
}

// Takes the step by value and returns the changed copy, so the shared steps of the table stay as
// they are for the other rows.
Step with(Step s, std::function<void(Step&)> f) {
    f(s);
    return s;
}

// One row is one transition. The run is made from steps and parent, before brings it to the
// starting state, event performs the operation, and the rest is compared afterwards. The step
// status compared is that of the first step.
struct Row {
    std::string name;
    std::vector<Step> steps;
    bool parent;
    std::function<void(StoredRun&)> before;  // brings the run to the row's state
    std::function<NextAction(StoredRun&)> event;
    StepStatus step_after;
    RunStatus run_after;
    Kind action;
    std::vector<std::string> outbox;
};

// Each row runs on a fresh run, so rows can be added or moved freely. A before function must clear
// the outbox itself if it queues effects, or they are counted as the event's.
TEST(WorkflowTransitions, Table) {
    const auto agent = step("a", StepKind::Agent);
    const auto checked = with(step("a", StepKind::Agent), [](Step& s) { s.check = "make"; });
    const auto check = with(step("c", StepKind::Check), [](Step& s) { s.check = "make"; });
    const auto approval = step("ok", StepKind::Approval);
    const auto person = with(step("ok", StepKind::Approval), [](Step& s) { s.approver = Approver::Person; });
    const auto stop = with(step("a", StepKind::Agent), [](Step& s) { s.on_fail = OnFail::Stop; });
    const auto none = [](StoredRun&) {};
    const auto next = [](StoredRun& r) { return next_step_or_finish(r); };
    // Brings the first step to the state it starts in: Running for an agent step, Checking for a
    // check. The effects of getting there are dropped, as they have rows of their own.
    const auto started = [](StoredRun& r) {
        next_step_or_finish(r);
        r.outbox.clear();
    };
    // Takes the id from the run instead of naming it, so the same event serves the agent step "a"
    // and the approval "ok". The star unwraps the result, so this is only for reports that are
    // expected to be accepted.
    const auto done = [](StoredRun& r) {
        return *report_workflow_step(r, r.workflow.steps[0].id, {}, "did");
    };
    // The note is a single blank, which counts as none, so the rows expect the standard reason
    // "The agent could not finish this step".
    const auto reported_failed = [](StoredRun& r) { return *report_step_failed(r, "a", " "); };
    const auto act = [](WorkflowAction a, std::string who = "you", std::string note = "") {
        // The inner lambda captures by value because it outlives this call: it is stored in a row
        // and run later in the loop.
        return [=](StoredRun& r) { return *apply_workflow_action(r, a, who, note); };
    };
    // The start shared by all parent lines of these runs. The curly quotes are part of the text
    // and are written as escapes.
    const std::string W = "P [Workflow \u201cFlow\u201d in Ada: ";

    // Parent lines appear only in rows whose parent flag is true. An approval goes to the agent
    // without a parent, to the parent if there is one, and to the person if the step or an
    // agent-made workflow asks for it. With on_fail stop a reported failure also ends the run: "E
    // end" is queued, and the last parent line says failed instead of stuck.
    const std::vector<Row> rows{
        {"pending agent",
         {agent},
         false,
         none,
         next,
         StepStatus::Running,
         RunStatus::Running,
         Kind::AgentTurn,
         {"E running"}},
        {"pending check",
         {check},
         false,
         none,
         next,
         StepStatus::Checking,
         RunStatus::Running,
         Kind::RunCheck,
         {"E running"}},
        {"pending approval, agent decides",
         {approval},
         false,
         none,
         next,
         StepStatus::Running,
         RunStatus::Running,
         Kind::AgentTurn,
         {"E running"}},
        {"pending approval for the person",
         {person},
         true,
         none,
         next,
         StepStatus::Waiting,
         RunStatus::Waiting,
         Kind::Idle,
         {"E waiting", "N Flow: waiting for your approval"}},
        {"pending approval for the parent",
         {approval},
         true,
         none,
         next,
         StepStatus::Waiting,
         RunStatus::Waiting,
         Kind::AskApproval,
         {"E waiting"}},
        {"agent-made approval waits for the person",
         {approval},
         false,
         [](StoredRun& r) { r.agent_made = true; },
         next,
         StepStatus::Waiting,
         RunStatus::Waiting,
         Kind::Idle,
         {"E waiting", "N Flow: waiting for your approval"}},
        {"done, no check",
         {agent},
         true,
         started,
         done,
         StepStatus::Done,
         RunStatus::Running,
         Kind::Advance,
         {"E done", W + "step 1 of 1 \u201cT a\u201d passed]"}},
        {"done, with a check",
         {checked},
         false,
         started,
         done,
         StepStatus::Checking,
         RunStatus::Running,
         Kind::RunCheck,
         {}},
        {"approval decided by the agent",
         {approval},
         false,
         started,
         done,
         StepStatus::Done,
         RunStatus::Running,
         Kind::Advance,
         {"E done"}},
        {"failed, ask",
         {agent},
         true,
         started,
         reported_failed,
         StepStatus::Failed,
         RunStatus::Failed,
         Kind::Idle,
         {"E failed/The agent could not finish this step",
          W + "step 1 of 1 \u201cT a\u201d failed: The agent could not finish this step]",
          "N Flow: The agent could not finish this step",
          W + "step 1 of 1 \u201cT a\u201d is stuck and waits for a decision."}},
        {"failed, on_fail stop",
         {stop},
         true,
         started,
         reported_failed,
         StepStatus::Failed,
         RunStatus::Failed,
         Kind::Idle,
         {"E failed/The agent could not finish this step",
          W + "step 1 of 1 \u201cT a\u201d failed: The agent could not finish this step]", "E end",
          "N Flow: The agent could not finish this step",
          W + "failed: The agent could not finish this step]"}},
        {"check passed, check step",
         {check},
         false,
         started,
         [](StoredRun& r) { return apply_check_result(r, 0, {.passed = true}); },
         StepStatus::Done,
         RunStatus::Running,
         Kind::Advance,
         {"E done"}},
        {"check unable to run, on_fail retry",
         {with(check, [](Step& s) { s.on_fail = OnFail::Retry; })},
         false,
         started,
         [](StoredRun& r) {
             // A check that could not run is no fault of the step's work, so the retries are not
             // used: the step fails at once. The action is still Tell.
             return apply_check_result(r, 0, {.passed = false, .summary = "no sh", .infra = true});
         },
         StepStatus::Failed,
         RunStatus::Failed,
         Kind::Tell,
         {"E failed/no sh", "N Flow: no sh"}},
        {"check unable to run, on_fail stop",
         {with(check, [](Step& s) { s.on_fail = OnFail::Stop; })},
         false,
         started,
         [](StoredRun& r) {
             // Even with on_fail stop no "E end" is queued when the check could not run. The run
             // stays open for a decision, as in the row before.
             return apply_check_result(r, 0, {.passed = false, .summary = "no sh", .infra = true});
         },
         StepStatus::Failed,
         RunStatus::Failed,
         Kind::Tell,
         {"E failed/no sh", "N Flow: no sh"}},
        {"check stopped by the person, on_fail retry",
         {with(check, [](Step& s) { s.on_fail = OnFail::Retry; })},
         false,
         started,
         [](StoredRun& r) {
             // A check the person stopped is not retried either, and here the action is Idle, so
             // the agent is told nothing.
             return apply_check_result(r, 0, {.passed = false, .summary = "stopped", .stopped = true});
         },
         StepStatus::Failed,
         RunStatus::Failed,
         Kind::Idle,
         {"E failed/stopped", "N Flow: stopped"}},
        {"runner changed",
         {check},
         false,
         started,
         [](StoredRun& r) {
             // The operation gives no next action, so the row supplies Idle itself. What the row
             // tests is the two states and the effects.
             check_changed_wait(r, 0, "Makefile", "fp1");
             return NextAction::idle();
         },
         StepStatus::Waiting,
         RunStatus::Waiting,
         Kind::Idle,
         {"E waiting/check definition changed", "N Flow: waiting for you"}},
        {"approve, approval step",
         {person},
         false,
         [&](StoredRun& r) {
             // The approval has to be reached first, because only a waiting step can be approved.
             next(r);
             r.outbox.clear();
         },
         act(WorkflowAction::Approve),
         StepStatus::Done,
         RunStatus::Running,
         Kind::Advance,
         {"E done"}},
        {"approve, held check",
         {check},
         false,
         [](StoredRun& r) {
             // The check is held back after it was due to run. Approving it does not complete the
             // step, as it does for an approval step, but lets the check run.
             next_step_or_finish(r);
             check_changed_wait(r, 0, "Makefile");
             r.outbox.clear();
         },
         act(WorkflowAction::Approve),
         StepStatus::Checking,
         RunStatus::Running,
         Kind::RunCheck,
         {"E running"}},
        {"retry, no check",
         {agent},
         false,
         [&](StoredRun& r) {
             // The step has to fail before it can be retried. An agent step then goes back to
             // Running for another turn.
             started(r);
             reported_failed(r);
             r.outbox.clear();
         },
         act(WorkflowAction::Retry),
         StepStatus::Running,
         RunStatus::Running,
         Kind::AgentTurn,
         {"E running"}},
        {"retry, check",
         {check},
         false,
         [](StoredRun& r) {
             // With the default on_fail a failing check leaves the step Failed. Retrying a check
             // step goes back to Checking, and no agent turn is needed.
             next_step_or_finish(r);
             apply_check_result(r, 0, failed_check());
             r.outbox.clear();
         },
         act(WorkflowAction::Retry),
         StepStatus::Checking,
         RunStatus::Running,
         Kind::RunCheck,
         {"E running"}},
        {"skip with a note",
         {agent},
         true,
         started,
         act(WorkflowAction::Skip, "you", "later"),
         StepStatus::Skipped,
         RunStatus::Running,
         Kind::Advance,
         {"E skipped/skipped by you: later", W + "step 1 of 1 \u201cT a\u201d skipped by you: later]"}},
        {"stop",
         {agent},
         true,
         started,
         act(WorkflowAction::Stop),
         StepStatus::Pending,
         RunStatus::Stopped,
         Kind::Idle,
         {"E end", W + "stopped: Stopped by you]"}},
        {"turn failed",
         {with(agent, [](Step& s) { s.on_fail = OnFail::Retry; })},
         false,
         started,
         [](StoredRun& r) { return step_turn_ended(r, tabs::TurnEnd::failed("crashed")); },
         StepStatus::Failed,
         RunStatus::Failed,
         Kind::Idle,
         {"E failed/crashed", "N Flow: crashed"}},
        {"turn cancelled",
         {agent},
         false,
         started,
         [](StoredRun& r) { return step_turn_ended(r, tabs::TurnEnd::cancelled()); },
         StepStatus::Running,
         RunStatus::Running,
         Kind::Idle,
         {}},
        {"turn ended, nothing awaited",
         {agent},
         false,
         started,
         [](StoredRun& r) { return step_turn_ended(r, tabs::TurnEnd::ended()); },
         StepStatus::Running,
         RunStatus::Running,
         Kind::Idle,
         {}},
        {"index outside the steps",
         {check},
         false,
         started,
         [](StoredRun& r) { return apply_check_result(r, 7, {.passed = true}); },
         StepStatus::Checking,
         RunStatus::Running,
         Kind::Idle,
         {}},
    };
    for (const auto& row : rows) {
        auto run = make(row.steps, row.parent);
        row.before(run);
        // Only the event's action is compared. Whatever the operations in before returned has been
        // dropped.
        auto action = row.event(run);
        EXPECT_EQ(run.steps[0].status, row.step_after) << row.name;
        EXPECT_EQ(run.status, row.run_after) << row.name;
        EXPECT_EQ(action.kind, row.action) << row.name;
        EXPECT_EQ(effects(run), row.outbox) << row.name;
    }
}

TEST(WorkflowTransitions, RetriesCountThenStick) {
    auto s = step("a", StepKind::Agent);
    s.on_fail = OnFail::Retry;
    s.check = "make";
    // Two retries mean three attempts in all, and zero retries mean that the first failure already
    // sticks.
    for (int retries : {2, 0}) {
        s.retries = static_cast<std::uint8_t>(retries);
        auto run = make({s}, true);
        next_step_or_finish(run);
        std::vector<std::string> attempts{};
        for (;;) {
            // A report on a step with a check does not finish it. It asks for the check of step 0,
            // and its result is then fed in by hand.
            ASSERT_EQ(*report_workflow_step(run, "a", {}, ""), NextAction::run_check(0));
            // The output is 10000 characters long, so the message is also tried with a check that
            // prints a lot.
            auto action = apply_check_result(run, 0, failed_check(std::string(10000, 'o')));
            if (action.kind != Kind::Tell) break;
            // Cuts the text from "Attempt " up to the next full stop, for example "Attempt 1 of
            // 3". The first two failures give such a message; the third gives another action and
            // ends the loop.
            auto at = action.text.find("Attempt ");
            attempts.push_back(action.text.substr(at, action.text.find('.', at) - at));
        }
        std::vector<std::string> want = retries == 2
                                            ? std::vector<std::string>{"Attempt 1 of 3", "Attempt 2 of 3"}
                                            : std::vector<std::string>{};
        EXPECT_EQ(attempts, want);
        EXPECT_EQ(run.status, RunStatus::Failed);
        // Failed is not the end: the run stays open, which is why the fix below is accepted.
        EXPECT_FALSE(run.ended);
        EXPECT_EQ(run.steps[0].status, StepStatus::Failed);
        // A fix after the retries are used up names the attempt about to be made.
        auto fix = apply_workflow_action(run, WorkflowAction::Fix, "Boss", "try X");
        ASSERT_TRUE(fix);
        // With two retries three attempts are used up, so the next is the fourth of three. With
        // none, one is used up and the next is the second of one. The count may go past the limit
        // because a person or parent asked for it.
        EXPECT_NE(fix->text.find(retries == 2 ? "Attempt 4 of 3." : "Attempt 2 of 1."), std::string::npos);
        EXPECT_TRUE(fix->text.ends_with("\n\nBoss says: try X"));
    }
}

TEST(WorkflowTransitions, LoopingStepsSettleOnAnUnchangedPass) {
    struct Case {
        // A mark equal to the baseline means that the pass changed nothing.
        std::vector<std::uint64_t> marks;  // the mark each report gives; the baseline is 0
        std::size_t passes;
        bool settled;
    };
    // The step may loop three times. With 1, 0 the second pass is unchanged, so it settles after
    // two. With 1, 2, 0 the third pass is unchanged too, but it is the last one allowed, so the
    // step ends by its count and is not called settled. With 1, 2, 3 every pass changes something.
    for (const auto& c : std::vector<Case>{{{1, 0}, 2, true}, {{1, 2, 0}, 3, false}, {{1, 2, 3}, 3, false}}) {
        auto s = step("a", StepKind::Agent);
        s.loops = 3;
        auto run = make({s});
        next_step_or_finish(run);
        NextAction last{};
        for (auto mark : c.marks) {
            // The baseline is set again before each report, so every mark is compared with 0 and
            // not with the mark of the pass before.
            run.steps[0].baseline_mark = std::optional<std::uint64_t>{0};
            last = *report_workflow_step(run, "a", mark, "n");
            if (last.kind == Kind::Advance) break;
        }
        EXPECT_EQ(last.kind, Kind::Advance);
        EXPECT_EQ(run.steps[0].passes.size(), c.passes);
        EXPECT_EQ(run.steps[0].settled, c.settled);
        EXPECT_EQ(run.steps[0].status, StepStatus::Done);
    }
    // With a check: an unchanged later pass ends without a check after a pass, and checks again after a
    // failure.
    for (bool last_passed : {true, false}) {
        auto s = step("a", StepKind::Agent);
        s.loops = 3;
        s.check = "make";
        auto run = make({s});
        next_step_or_finish(run);
        // The second pass is set by hand, with the result of an earlier check below. The empty
        // baseline matches the empty mark in the report, so the pass counts as unchanged.
        run.steps[0].pass = 2;
        run.steps[0].baseline_mark = std::optional<std::uint64_t>{};
        run.steps[0].check = review::CheckRun{.passed = last_passed};
        auto action = *report_workflow_step(run, "a", std::nullopt, "no changes");
        // The earlier result decides: after a pass there is nothing new to check, but after a
        // failure an unchanged state must not slip through without a check.
        EXPECT_EQ(action.kind, last_passed ? Kind::Advance : Kind::RunCheck);
    }
}

TEST(WorkflowTransitions, SilentTurnsRemindOnceThenFail) {
    auto s = step("a", StepKind::Agent);
    // Retry is set to show that it does not apply here: the second silent turn leaves the step
    // Failed instead of starting another attempt.
    s.on_fail = OnFail::Retry;
    auto run = make({s});
    next_step_or_finish(run);
    // The flag makes a silent turn count. Without it, as a row of the table shows, a turn that
    // ends without a report changes nothing.
    run.report_awaited = true;
    EXPECT_EQ(step_turn_ended(run, tabs::TurnEnd::ended()), NextAction::tell(remind_step_report(run)));
    EXPECT_EQ(step_turn_ended(run, tabs::TurnEnd::ended()).kind, Kind::Idle);
    EXPECT_EQ(run.steps[0].status, StepStatus::Failed);
    EXPECT_EQ(run.steps[0].why, "Ada ended its turn twice without reporting this step");
    // A fix keeps the count: the next silent turn fails it again, no reminder.
    ASSERT_TRUE(apply_workflow_action(run, WorkflowAction::Fix, "you", ""));
    EXPECT_EQ(step_turn_ended(run, tabs::TurnEnd::ended()).kind, Kind::Idle);
    EXPECT_EQ(run.steps[0].status, StepStatus::Failed);
}

TEST(WorkflowTransitions, StopResumeAndFinish) {
    std::vector<Step> five{};
    for (auto id : {"s1", "s2", "s3", "s4", "s5"}) five.push_back(step(id, StepKind::Agent));
    auto run = make(five);
    // The states are set by hand so that one run holds a finished, a skipped, a running, a
    // checking and a waiting step together, which the operations would not produce.
    run.steps[0].status = StepStatus::Done;
    run.steps[1].status = StepStatus::Skipped;
    run.current = 2;
    run.steps[2].status = StepStatus::Running;
    run.steps[3].status = StepStatus::Checking;
    run.steps[4].status = StepStatus::Waiting;
    ASSERT_TRUE(apply_workflow_action(run, WorkflowAction::Stop, "you", ""));
    std::vector<StepStatus> got{};
    for (const auto& s : run.steps) got.push_back(s.status);
    // Stopping keeps what is settled, Done and Skipped, and puts every unfinished step back to
    // Pending, including those after the current one.
    EXPECT_EQ(got, (std::vector<StepStatus>{StepStatus::Done, StepStatus::Skipped, StepStatus::Pending,
                                            StepStatus::Pending, StepStatus::Pending}));
    EXPECT_TRUE(run.ended);
    // The current index is 2, and the message counts steps from one, so it names step 3.
    EXPECT_EQ(stopped_message(run),
              "[Trelvin workflow] The person stopped the workflow \"Flow\" at step 3. Do not continue it.");
    // Resuming may go back to any step up to the one where the run stopped, here the indexes 0 to
    // 2. Each try uses a copy, since a resumed run is no longer ended and would refuse the next
    // try.
    for (std::size_t from : {0u, 1u, 2u}) {
        auto copy = run;
        EXPECT_EQ(resume_run(copy, from), std::nullopt) << from;
        EXPECT_EQ(copy.current, from);
        EXPECT_FALSE(copy.ended);
        // Going back to step 0 opens it again, while resuming from a later step leaves it Done.
        EXPECT_EQ(copy.steps[0].status, from == 0 ? StepStatus::Pending : StepStatus::Done);
    }
    auto refused = run;
    // Index 3 is the fourth step, beyond the stop. The message counts from one, so its "up to 3"
    // means index 2.
    EXPECT_EQ(resume_run(refused, 3), "Resume from a step up to 3, where it stopped.");
    EXPECT_EQ(refused, run);
    // A run without a parent queues no parent line at all, whatever happens.
    for (const auto& effect : run.outbox) EXPECT_FALSE(std::holds_alternative<RunParentLine>(effect));

    auto whole = make({step("a", StepKind::Agent)}, true);
    // Moving the start back by three gives the run a known age, which the parent line shows as
    // "finished in 3s".
    whole.started -= 3;
    whole.intro_sent = true;
    next_step_or_finish(whole);
    *report_workflow_step(whole, "a", {}, "");
    whole.outbox.clear();
    // The only step is done, so the same call that starts steps now finishes the run and returns
    // the closing message for the agent.
    EXPECT_EQ(next_step_or_finish(whole), NextAction::tell(all_steps_done_message(whole)));
    EXPECT_EQ(effects(whole),
              (std::vector<std::string>{"E end", "N Flow finished",
                                        "P [Workflow \u201cFlow\u201d in Ada: finished in 3s]"}));
}

TEST(WorkflowTransitions, RefusalsChangeNothing) {
    const auto agent = step("a", StepKind::Agent);
    const auto check = with(step("c", StepKind::Check), [](Step& s) { s.check = "make"; });
    const auto approval = step("ok", StepKind::Approval);
    struct Case {
        std::string want;
        std::vector<Step> steps;
        bool parent;
        std::function<void(StoredRun&)> before;
        // Gives the refusal's text, or nullopt if the operation was accepted. An accepted
        // operation therefore fails the comparison with the wanted text.
        std::function<std::optional<std::string>(StoredRun&)> op;
    };
    const auto begin = [](StoredRun& r) { next_step_or_finish(r); };
    const auto report = [](std::string id) {
        return [=](StoredRun& r) -> std::optional<std::string> {
            // The operations return either an action or an error text. Only the error matters
            // here, so a success is turned into nullopt.
            auto got = report_workflow_step(r, id, {}, "n");
            return got ? std::nullopt : std::optional(got.error());
        };
    };
    const auto failed_report = [](StoredRun& r) -> std::optional<std::string> {
        auto got = report_step_failed(r, "a", "n");
        return got ? std::nullopt : std::optional(got.error());
    };
    const auto act = [](WorkflowAction a) {
        return [=](StoredRun& r) -> std::optional<std::string> {
            auto got = apply_workflow_action(r, a, "you", "n");
            return got ? std::nullopt : std::optional(got.error());
        };
    };
    // resume_run needs no conversion, as it already returns nullopt on success and a text on
    // refusal.
    const auto resume = [](std::size_t from) { return [=](StoredRun& r) { return resume_run(r, from); }; };
    // An id quoted back to the agent is shortened. The tag "[Trelvin workflow]" is taken out,
    // which leaves "A" and 40 x, and that is cut to 32 characters: "A" and 31 x, as the third case
    // expects.
    const std::string long_id = "A[Trelvin workflow]" + std::string(40, 'x');
    // A current index of 1 in a run of one step lies past its end, so there is no step to report
    // or act on. Ids are compared with their case, so "A" is not "a". The last case has no steps
    // at all, so even index 0 is out of range.
    const std::vector<Case> cases{
        {"No workflow is running in this tab.",
         {agent},
         false,
         [](StoredRun& r) { r.current = 1; },
         report("a")},
        {"The current step is \"a\", not \"A\". Finish \"a\" first.", {agent}, false, begin, report("A")},
        {"The current step is \"a\", not \"A" + std::string(31, 'x') + "\". Finish \"a\" first.",
         {agent},
         false,
         begin,
         report(long_id)},
        {"Step \"ok\" waits for the person. You cannot report it.", {approval}, true, begin, report("ok")},
        {"Step \"ok\" waits for the person. You cannot report it.",
         {approval},
         false,
         [](StoredRun& r) {
             // The flag has to be set before the step is reached, because it decides whether the
             // approval goes to the person or to the agent.
             r.agent_made = true;
             next_step_or_finish(r);
         },
         report("ok")},
        {"Step \"ok\" waits for the person. You cannot report it.",
         {approval},
         false,
         [](StoredRun&) {},
         report("ok")},
        {"Step \"c\" is already being checked. End your turn; Trelvin will message you.",
         {check},
         false,
         begin,
         report("c")},
        {"Step \"c\" is a check Trelvin runs. You cannot report it.",
         {check},
         false,
         [](StoredRun&) {},
         report("c")},
        {"Step \"a\" is not waiting for you. End your turn; Trelvin will message you.",
         {agent},
         false,
         [](StoredRun&) {},
         failed_report},
        {"This run is over.",
         {agent},
         false,
         [](StoredRun& r) { finish_run(r, RunStatus::Done, ""); },
         act(WorkflowAction::Stop)},
        {"Nothing is left to do.",
         {agent},
         false,
         [](StoredRun& r) { r.current = 1; },
         act(WorkflowAction::Nudge)},
        {"Nothing is waiting for approval.", {agent}, false, begin, act(WorkflowAction::Approve)},
        {"Nothing has failed.", {agent}, false, begin, act(WorkflowAction::Fix)},
        {"Nothing has failed.", {agent}, false, begin, act(WorkflowAction::Retry)},
        {"This step cannot be skipped now.", {check}, false, begin, act(WorkflowAction::Skip)},
        {"The agent is not on this step.", {check}, false, begin, act(WorkflowAction::Nudge)},
        {"This run is still going.", {agent}, false, begin, resume(0)},
        {"This run finished. Run it again instead.",
         {agent},
         false,
         [](StoredRun& r) { finish_run(r, RunStatus::Done, ""); },
         resume(0)},
        {"Resume from a step up to 1, where it stopped.",
         {},
         false,
         [](StoredRun& r) { finish_run(r, RunStatus::Stopped, ""); },
         resume(0)},
    };
    for (const auto& c : cases) {
        auto run = make(c.steps, c.parent);
        c.before(run);
        // The copy is taken after before has run, so only changes made by the refused operation
        // count.
        const auto before = run;
        EXPECT_EQ(c.op(run), c.want);
        EXPECT_EQ(run, before) << c.want;
    }
}

TEST(WorkflowTransitions, WhoApproved) {
    const auto approval = step("ok", StepKind::Approval);
    auto by_agent = make({approval});
    next_step_or_finish(by_agent);
    ASSERT_TRUE(report_workflow_step(by_agent, "ok", {}, "fine"));
    // The agent's own approval is recorded under the run's tab name, which make sets to "Ada".
    EXPECT_EQ(by_agent.steps[0].by, "Ada");

    // An agent-made workflow: the person decides, and only through approve.
    auto made = make({approval});
    made.agent_made = true;
    next_step_or_finish(made);
    // The agent's report is refused although the run has no parent. The step stays waiting, so the
    // approval below still finds it.
    EXPECT_FALSE(report_workflow_step(made, "ok", {}, "fine"));
    ASSERT_EQ(*apply_workflow_action(made, WorkflowAction::Approve, "you", ""), NextAction::advance());
    EXPECT_EQ(made.steps[0].by, "you");
    EXPECT_EQ(made.steps[0].status, StepStatus::Done);
}

TEST(WorkflowTransitions, AttemptsStopAt255) {
    auto run = make({step("a", StepKind::Agent)});
    next_step_or_finish(run);
    // Each round adds one attempt, and the fix puts the failed step back to Running so that it can
    // be reported again.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(report_step_failed(run, "a", "no"));
        ASSERT_TRUE(apply_workflow_action(run, WorkflowAction::Fix, "you", ""));
    }
    // The counter stays at its limit. If it wrapped round at 256, 300 rounds would leave 44, and a
    // step tried many times would look almost new.
    EXPECT_EQ(run.steps[0].attempts, 255);
}

}  // namespace
}  // namespace trelvin::app::workflows
