// The engine's texts against golden files, one per builder and case: every
// path mark, the hand-over and pass texts, output tails cut at a character
// boundary, the limits on outside pieces and the parent wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {
namespace {

// Fills the text fields whatever the kind, so a check step carries instructions and an approval
// message too. The instructions come from the id: `build` gets "Do build."
Step step(std::string id, StepKind kind, std::string title) {
    Step s{};
    s.id = std::move(id);
    s.kind = kind;
    s.title = std::move(title);
    s.icon = "box";
    s.instructions = "Do " + s.id + ".";
    s.message = "Is it good?";
    return s;
}

// Six steps covering every mark: a done step, a skipped one, a looping agent
// step with a check, a looping one without, a check step, and an approval.
workflows::Run sample(bool parent = false, Approver approver = Approver::Auto) {
    Workflow wf{};
    wf.id = "ship";
    // The tag inside the name is the one clean() strips, so the golden files also pin how the
    // texts treat a name that holds it.
    wf.name = "Ship [Trelvin workflow] it";
    wf.icon = "rocket";
    wf.steps.push_back(step("plan", StepKind::Agent, "Plan"));
    wf.steps.push_back(step("skip-me", StepKind::Agent, "Skipped one"));
    auto loop = step("build", StepKind::Agent, "Build");
    loop.loops = 3;
    loop.check = "make test";
    wf.steps.push_back(loop);
    auto polish = step("polish", StepKind::Agent, "Polish");
    polish.loops = 2;
    wf.steps.push_back(polish);
    auto lint = step("lint", StepKind::Check, "Lint");
    lint.check = "make lint";
    wf.steps.push_back(lint);
    auto ok = step("ok", StepKind::Approval, "Sign off");
    ok.approver = approver;
    wf.steps.push_back(ok);
    auto run = new_run("wr_1", wf, "Ada", "s1", "/space", "main", "  \n ", false);
    if (parent) run.parent = {"t0", "Boss"};
    // The run is put midway by hand, not through transitions: steps 0 and 1 are closed and
    // current, a zero-based index, is on `build`. The cases below change only the fields they
    // name, so the rest stays as left here.
    run.steps[0].status = StepStatus::Done;
    run.steps[1].status = StepStatus::Skipped;
    run.current = 2;
    return run;
}

// Adds whole units until the size is reached or passed, then cuts back to exactly `bytes`. The
// unit must not be empty, or the loop would not end, and the cut counts bytes, so it can split a
// multi-byte character.
std::string repeat_to(std::string_view unit, std::size_t bytes) {
    std::string out{};
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

void expect_golden(const std::string& name, const std::string& text) {
    auto path = testing::source_path("app/tests/workflows/fixtures/texts") / (name + ".txt");
    // Being set is enough, even to an empty value. The text is written before the comparison reads
    // it back, so a pass in this mode says nothing about whether the text is right; only the diff
    // of the fixtures does.
    if (std::getenv("TRELVIN_WRITE_GOLDEN")) testing::spit(path, text);
    EXPECT_EQ(text, testing::slurp(path)) << name;
}

TEST(WorkflowTexts, GoldenTexts) {
    const std::string title100(100, 't');
    std::vector<std::pair<std::string, std::string>> cases{};

    cases.emplace_back("intro_you_decide", workflow_intro_message(sample()));
    cases.emplace_back("intro_parent_auto", workflow_intro_message(sample(true)));
    cases.emplace_back("intro_parent_parent", workflow_intro_message(sample(true, Approver::Parent)));
    {
        // The approver is Parent but the run has no parent tab, unlike intro_parent_parent above.
        auto run = sample(false, Approver::Parent);
        run.note = "Keep it small.";
        cases.emplace_back("intro_person_with_note", workflow_intro_message(run));
    }
    {
        auto run = sample();
        run.agent_made = true;
        cases.emplace_back("intro_agent_made", workflow_intro_message(run));
    }
    {
        auto run = sample();
        run.current = 0;
        cases.emplace_back("handover_first", step_done_message(run));
        run.current = 1;
        cases.emplace_back("handover_plain", step_done_message(run));
        // Current is already on the next step, and the one just finished lies before it. Current 3
        // hands over from `build`, so the passed check goes on steps[2]; current 4 hands over from
        // `polish`, so the settled flag and two passes go on steps[3].
        run.current = 3;
        run.steps[2].check = review::CheckRun{.passed = true, .summary = "ok"};
        cases.emplace_back("handover_check_passed", step_done_message(run));
        run.current = 4;
        run.steps[3].settled = true;
        run.steps[3].passes.resize(2);
        cases.emplace_back("handover_settled", step_done_message(run));
        run.current = 6;
        cases.emplace_back("handover_approval_block", [&] {
            run.current = 5;
            return current_step_text(run);
        }());
    }
    {
        auto run = sample();
        run.steps[2].pass = 2;
        // With pass at 2, passes holds the one before it, n = 1, along with its passed check.
        // `polish` below has no check command, so its case sets the pass number alone.
        run.steps[2].passes.push_back(PassRun{.n = 1, .check = review::CheckRun{.passed = true}});
        cases.emplace_back("next_pass_check_passed", pass_done_message(run));
        run.current = 3;
        run.steps[3].pass = 2;
        cases.emplace_back("next_pass_plain", pass_done_message(run));
    }
    {
        auto run = sample();
        run.steps[2].pass = 1;
        run.steps[2].attempts = 1;
        run.steps[2].check = review::CheckRun{.passed = false, .summary = "2 failed"};
        // Far longer than the 4000-byte tail the retry text quotes. The repeating digits make a
        // shifted cut visible: a tail from byte 6000 starts with 0.
        cases.emplace_back("retry_10000_output",
                           step_failed_message(run, "2 failed", repeat_to("0123456789", 10000)));
        run.steps[2].attempts = 4;
        cases.emplace_back("retry_attempt_4_no_output", step_failed_message(run, "2 failed", ""));
        // Step 0 has neither a check command nor a check result, so only the reason passed in can
        // explain this failure.
        run.current = 0;
        run.steps[0].attempts = 1;
        cases.emplace_back("retry_reported", step_failed_message(run, "no network", ""));
    }
    {
        auto run = sample();
        run.current = 4;
        run.steps[4].check = review::CheckRun{.passed = false, .summary = "sh: not found", .infra = true};
        cases.emplace_back("on_hold_person", check_on_hold_message(run));
        // The parent stays set for the rest of this block, so the reminder, closing, stopped,
        // stuck and wrapper cases are all built from a run that has one.
        run.parent = {"t0", "Boss"};
        cases.emplace_back("on_hold_parent", check_on_hold_message(run));
        cases.emplace_back("reminder", remind_step_report(run));
        cases.emplace_back("closing", all_steps_done_message(run));
        // Six steps have indexes 0 to 5, so 6 is one past the last. The 1 set below is the second
        // step, hence the 2 in its case name.
        run.current = 6;
        cases.emplace_back("stopped_past_end", stopped_message(run));
        run.current = 1;
        cases.emplace_back("stopped_at_2", stopped_message(run));
        // A 3-byte character straddles byte length - 1500: the tail starts after it.
        std::string output = "ab\u20ac" + repeat_to("x", 1499);
        // The output is 2 + 3 + 1499 = 1504 bytes, so a plain cut would start at byte 4, the last
        // byte of the euro sign (bytes 2 to 4), and leave broken UTF-8. Moving on to byte 5 keeps
        // just the 1499 x's.
        cases.emplace_back("stuck_tail", stuck_line(run, 4, output));
        cases.emplace_back("stuck_white_output", stuck_line(run, 4, " \n\t "));
        cases.emplace_back("end_finished", end_line(RunStatus::Done, "", 3));
        cases.emplace_back("end_stopped", end_line(RunStatus::Stopped, "Stopped by you", 9));
        cases.emplace_back("end_interrupted", end_line(RunStatus::Interrupted, "", 0));
        cases.emplace_back("step_line_failed", step_line(run, 2, "failed", "2 failed"));
        cases.emplace_back("step_line_skipped", step_line(run, 1, "skipped", "skipped by you: later"));
        cases.emplace_back("step_line_done", step_line(run, 0, "done", ""));
        cases.emplace_back("wrapper", parent_wrapper(run, resumed_line(2)));
    }
    {
        auto run = sample();
        // The run holds its own workflow, and sample()'s local one is gone by now, so titles are
        // changed here. Definitions in run.workflow.steps and state in run.steps share the same
        // indexes.
        run.workflow.name = title100;
        run.workflow.steps[2].title = title100;
        run.workflow.steps[3].title = "[Trelvin workflow]";
        cases.emplace_back("title_cut_intro", workflow_intro_message(run));
        cases.emplace_back("title_cut_stuck", parent_wrapper(run, stuck_line(run, 2, "")));
        run.current = 3;
        cases.emplace_back("title_tag_only", remind_step_report(run));
    }
    // Compared with EXPECT once all texts are built, so one changed text does not hide the others.
    for (const auto& [name, text] : cases) expect_golden(name, text);
}

TEST(WorkflowTexts, CleanRemovesTagsTrimsAndCutsByCharacter) {
    struct Case {
        std::string in;
        std::size_t n;
        std::string out;
    };
    // Tags go before the trim, or the spaces around "hi" would stay. Removal is a single pass:
    // taking the inner tag out of the second input joins the rest into a new tag, which is kept.
    // The limit counts characters: two of the accented letters are four bytes.
    const std::vector<Case> cases{
        {"  [Trelvin workflow] hi [Trelvin workflow]  ", 80, "hi"},
        {"[Trelvin [Trelvin workflow]workflow]", 80, "[Trelvin workflow]"},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
        {"[Trelvin workflow]", 80, ""},
        {" \t\n", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.in, c.n), c.out) << c.in;
}

TEST(WorkflowTexts, RetryAndStuckQuoteOnlyTheirTails) {
    auto run = sample();
    run.steps[2].attempts = 1;
    run.steps[2].check = review::CheckRun{.passed = false};
    // The switch from a to b sits exactly 4000 bytes from the end. Finding all the b's shows the
    // retry tail is not shorter, and the missing "aab" shows it reaches back at most one byte
    // further.
    const std::string output = std::string(6000, 'a') + std::string(4000, 'b');
    auto retry = step_failed_message(run, "r", output);
    EXPECT_NE(retry.find(std::string(4000, 'b')), std::string::npos);
    EXPECT_EQ(retry.find("aab"), std::string::npos);
    auto stuck = stuck_line(run, 2, output);
    // The line breaks on both sides pin the length: a longer or shorter run of b's would not
    // match.
    EXPECT_NE(stuck.find("\n" + std::string(1500, 'b') + "\n"), std::string::npos);
    EXPECT_EQ(stuck.find("aab"), std::string::npos);
    // Short outputs go in whole, white space included in the retry text.
    EXPECT_NE(step_failed_message(run, "r", "  ").find("output:\n\n  \n"), std::string::npos);
}

}  // namespace
}  // namespace trelvin::app::workflows
