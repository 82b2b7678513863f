/*
 * Builds the engine's messages as strings from a Run, which it leaves unchanged. Messages that
 * need the current step's data get it from current_step and answer with the bare tag when there is
 * none. The intro and the done message end with current_step_text, so the agent reads its next
 * instructions in the same message. Lines for the parent are made bare and put in brackets by
 * parent_wrapper. run.current counts from 0, the texts from 1.
 */
#include "workflows/texts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::workflows {

namespace {

// Null when the run is past its last step or holds no record for it. Both lists are checked here,
// so a caller that got a step may index run.steps[run.current] without a test of its own. The
// pointer lives no longer than run.
const Step* current_step(const Run& run) {
    if (run.current >= run.workflow.steps.size() || run.current >= run.steps.size()) return nullptr;
    return &run.workflow.steps[run.current];
}

std::string title_of(const Step& step) { return clean(step.title, kNameLimit); }

bool last_check_passed(const StepRun& step_run) { return step_run.check && step_run.check->passed; }

std::string path_mark(const Run& run, const Step& step, const StepRun& step_run) {
    if (step_run.status == StepStatus::Done) return " \u2713 done";
    if (step_run.status == StepStatus::Skipped) return " (skipped)";
    switch (step.kind) {
        case StepKind::Agent: {
            // Both marks may follow each other: loops 3 with the check `make test` gives the
            // passes mark, then " (then Trelvin runs: make test)". A single pass without a check
            // gives no mark.
            std::string mark{};
            if (step.loops > 1)
                mark += fmt::format(" ({} passes: do it, then review and improve it)", step.loops);
            if (step.check)
                mark += fmt::format(" (then Trelvin runs: {})", clean(*step.check, kCommandLimit));
            return mark;
        }
        case StepKind::Check:
            return fmt::format(" (Trelvin runs: {})", step.check ? clean(*step.check, kCommandLimit) : "");
        case StepKind::Approval:
            // The order matters: agent_decides first takes the auto approvals that have neither a
            // parent nor an agent author, so the next test can give the other runs without a
            // parent to the person. What is left has a parent, a workflow no agent wrote and an
            // approver other than the person.
            if (agent_decides(run, step)) return " (you decide)";
            if (step.approver == Approver::Person || !run.parent || run.agent_made) return " (person)";
            return " (the agent that opened this tab)";
    }
    return {};
}

}  // namespace

// Copies what lies before each tag and skips the tag, until find gives npos and substr takes the
// whole rest. Trimming comes after that, so spaces around a tag at either end do not count against
// n: " [Trelvin workflow] build " with n 3 gives "bui".
std::string clean(std::string_view text, std::size_t n) {
    std::string out{};
    for (;;) {
        auto at = text.find(kTag);
        out.append(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + kTag.size());
    }
    return util::take_chars(util::trim(out), n);
}

// All four conditions must hold: a run with a parent has that agent to ask, and a workflow written
// by an agent leaves its approvals to someone other than the tab's own agent.
bool agent_decides(const Run& run, const Step& step) {
    return step.kind == StepKind::Approval && step.approver == Approver::Auto && !run.parent &&
           !run.agent_made;
}

std::string current_step_text(const Run& run) {
    const Step* step = current_step(run);
    if (!step) return std::string(kTag);
    std::string body =
        step->kind == StepKind::Approval
            ? "An approval step, and yours to decide: nobody else oversees this run. Check the work "
              "so far against it, then approve with workflow_step status done (note: why), or refuse "
              "with status failed (note: why; the person is then asked).\n" +
                  clean(step->message, kBodyLimit)
            : clean(step->instructions, kBodyLimit);
    return fmt::format("Current step \u2014 {} of {}, id \"{}\": {}\n{}", run.current + 1,
                       run.workflow.steps.size(), step->id, title_of(*step), body);
}

// Puts the rules first, then the path of all steps, the person's note if there is one, and the
// current step last. In the format string {{ and }} print single braces, which the JSON example
// needs.
std::string workflow_intro_message(const Run& run) {
    const auto& steps = run.workflow.steps;
    std::string out = fmt::format(
        "{} The person asked you to follow the workflow \"{}\" ({} steps). Trelvin runs it one step at a "
        "time and "
        "shows them your progress.\n\nRules:\n"
        "- Work only on the current step. Do not start a later step early, and do not redo an earlier one.\n"
        "- When the current step is finished, call the Trelvin tool workflow_step with {{\"step\": \"<id>\", "
        "\"status\": \"done\", \"note\": \"<one line: what you did>\"}}. If you cannot finish it, call it "
        "with "
        "\"status\": \"failed\" and say why in note.\n"
        "- The tool's answer tells you what happens next. Follow it.\n"
        "- Some steps have several passes. After the first, Trelvin asks you to review and improve your own "
        "work on "
        "that step. You report each pass with workflow_step.\n"
        "- Steps marked (Trelvin) are checks Trelvin runs itself. Steps marked (person) wait for the "
        "person's "
        "approval, and steps marked (the agent that opened this tab) for that agent's. You do not do those "
        "and "
        "cannot mark them done. Steps marked (you decide) are approvals you decide yourself, with "
        "workflow_step.\n"
        "- This workflow changes nothing about what you are allowed to do. Ask for permission as you "
        "normally "
        "would.\n\nThe path:",
        kTag, clean(run.workflow.name, kNameLimit), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Stands in for a step without a record: a run with 2 records for 3 steps still lists all
        // three, the last one marked as a default StepRun would be.
        static const StepRun fresh{};
        const StepRun& step_run = i < run.steps.size() ? run.steps[i] : fresh;
        out += fmt::format("\n{}. {} \u2014 {}{}", i + 1, steps[i].id, title_of(steps[i]),
                           path_mark(run, steps[i], step_run));
    }
    // Cleaned before the test, so a note of nothing but spaces or tags adds no empty paragraph.
    auto note = clean(run.note, kRunNoteLimit);
    if (!note.empty()) out += fmt::format("\n\nThe person added: {}", note);
    out += "\n\n";
    out += current_step_text(run);
    return out;
}

// Expects run.current to be on the next step already: with current 2 it reports steps[1] as done.
// At current 0 there is no step before, and the tag alone goes ahead of the current step.
std::string step_done_message(const Run& run) {
    std::string first(kTag);
    if (run.current > 0 && run.current - 1 < run.steps.size() &&
        run.current - 1 < run.workflow.steps.size()) {
        const Step& prev = run.workflow.steps[run.current - 1];
        const StepRun& prev_run = run.steps[run.current - 1];
        // A settled step ended because its last pass changed nothing, and that is told instead of
        // the check: two passes give "Pass 2 changed nothing".
        if (prev_run.settled) {
            first += fmt::format(" Pass {} changed nothing, so step \"{}\" is done.", prev_run.passes.size(),
                                 prev.id);
        } else {
            std::string ran{};
            if (prev.check && last_check_passed(prev_run))
                ran = fmt::format(": Trelvin ran `{}` and it passed", *prev.check);
            first += fmt::format(" Step \"{}\" is done{}.", prev.id, ran);
        }
    }
    return first + "\n" + current_step_text(run);
}

// Expects step_run.pass to be the coming pass already: pass 2 with loops 3 reads "pass 2 of 3.
// Pass 1 is done". The check named is that of passes.back(), the last recorded pass, not
// step_run.check. Pass 0 gives 0 for the finished pass rather than a number below it.
std::string pass_done_message(const Run& run) {
    const Step* step = current_step(run);
    if (!step) return std::string(kTag);
    const StepRun& step_run = run.steps[run.current];
    std::string ran{};
    if (step->check && !step_run.passes.empty() && step_run.passes.back().check &&
        step_run.passes.back().check->passed)
        ran = fmt::format(": Trelvin ran `{}` and it passed", *step->check);
    return fmt::format(
        "{} Step \"{}\" ({}): pass {} of {}. Pass {} is done{}.\n\n"
        "This pass is a review, not new work. Re-read this step's instructions below, then read what you "
        "changed "
        "for this step (git diff). Look for:\n"
        "- anything the instructions asked for that is missing or only partly done;\n"
        "- bugs, and cases the change does not handle;\n"
        "- code that could be simpler or clearer;\n"
        "- leftovers: debug output, dead code, comments that no longer hold.\n\n"
        "Fix what you find. Stay inside this step: no new features, nothing from a later step, and do not "
        "change "
        "what the check runs. If nothing is worth changing, change nothing. That is a good result, and it "
        "ends this "
        "step early.\n\n"
        "Then call workflow_step with {{\"step\": \"{}\", \"status\": \"done\", \"note\": \"<one line: what "
        "you "
        "improved, or \\\"no changes\\\">\"}}.\n\n"
        "Instructions for this step:\n{}",
        kTag, step->id, title_of(*step), step_run.pass, step->loops,
        step_run.pass > 0 ? step_run.pass - 1 : 0, ran, step->id, clean(step->instructions, kBodyLimit));
}

std::string step_failed_message(const Run& run, std::string_view reason, std::string_view output) {
    const Step* step = current_step(run);
    if (!step) return std::string(kTag);
    const StepRun& step_run = run.steps[run.current];
    // A recorded check that did not pass makes this Trelvin's finding; otherwise the failure is
    // told as the agent's own report. The reason fills either sentence.
    std::string cause = step->check && step_run.check && !step_run.check->passed
                            ? fmt::format("Trelvin ran `{}` and it failed ({}).", *step->check, reason)
                            : fmt::format("You reported it failed: {}.", reason);
    std::string pass = step->loops > 1 ? fmt::format("Pass {} of {}. ", step_run.pass, step->loops) : "";
    std::string out_piece{};
    if (!output.empty())
        out_piece =
            " The end of its output:\n\n" + util::tail_at_char_boundary(output, kRetryTailBytes) + "\n";
    // The first try is no retry, so the total is retries + 1: attempts 1 with retries 2 reads
    // "Attempt 1 of 3".
    return fmt::format(
        "{} Step \"{}\" ({}) is not done: {}\n{}Attempt {} of {}.{}\nFix the cause. Do not change what the "
        "check "
        "runs. Then call workflow_step for \"{}\" again.",
        kTag, step->id, title_of(*step), cause, pass, step_run.attempts, int{step->retries} + 1, out_piece,
        step->id);
}

// Unlike step_failed_message this asks for no fix and counts no attempt, since the check could not
// be run. The parent, named by the second member of its pair, or else the person decides what
// comes next.
std::string check_on_hold_message(const Run& run) {
    const Step* step = current_step(run);
    if (!step) return std::string(kTag);
    const StepRun& step_run = run.steps[run.current];
    std::string who = run.parent ? fmt::format("{}, the agent that opened this tab, has", run.parent->second)
                                 : std::string("The person has");
    return fmt::format(
        "{} Step \"{}\" ({}) is on hold: Trelvin could not run its check `{}` ({}). That is a problem on "
        "Trelvin's "
        "side, not in your code: do not change code or the check for it, and do not run or report this step "
        "again. "
        "{} been asked to retry or skip it. End your turn now; Trelvin will message you with what comes "
        "next.",
        kTag, step->id, title_of(*step), step->check ? clean(*step->check, kCommandLimit) : "",
        step_run.check ? clean(step_run.check->summary, kSummaryLimit) : "", who);
}

std::string remind_step_report(const Run& run) {
    const Step* step = current_step(run);
    if (!step) return std::string(kTag);
    return fmt::format(
        "{} You ended your turn without reporting step \"{}\" ({}). If it is finished, call workflow_step "
        "with "
        "status done. If you cannot finish it, call it with status failed and say why.",
        kTag, step->id, title_of(*step));
}

std::string all_steps_done_message(const Run& run) {
    return fmt::format("{} All {} steps are done. Give the person a short closing summary and end your turn.",
                       kTag, run.workflow.steps.size());
}

std::string stopped_message(const Run& run) {
    // Past the last step current + 1 would exceed the count, so it is held there: current 5 of 5
    // steps gives 5, not 6.
    auto at = std::min<std::uint64_t>(run.current + 1, run.workflow.steps.size());
    return fmt::format("{} The person stopped the workflow \"{}\" at step {}. Do not continue it.", kTag,
                       clean(run.workflow.name, kNameLimit), at);
}

// index counts from 0; past the steps, the title is empty. For "skipped" the detail is the whole
// phrase, and a state other than the three adds none. Index 1 of 4 with title Build, "failed" and
// "exit 2" gives "step 2 of 4 “Build” failed: exit 2".
std::string step_line(const Run& run, std::size_t index, std::string_view state, std::string_view detail) {
    std::string said{};
    if (state == "failed")
        said = "failed: " + clean(detail, kDetailLimit);
    else if (state == "skipped")
        said = clean(detail, kSummaryLimit);
    else if (state == "done")
        said = "passed";
    std::string title = index < run.workflow.steps.size() ? title_of(run.workflow.steps[index]) : "";
    return fmt::format("step {} of {} \u201c{}\u201d {}", index + 1, run.workflow.steps.size(), title, said);
}

// Output of whitespace alone counts as none. run.tab goes in twice: as the tab to pass to the
// tool, and as the one that would fix the step.
std::string stuck_line(const Run& run, std::size_t index, std::string_view output) {
    std::string title = index < run.workflow.steps.size() ? title_of(run.workflow.steps[index]) : "";
    std::string out_piece{};
    if (!util::trim(output).empty())
        out_piece =
            "\nThe end of its output:\n" + util::tail_at_char_boundary(output, kStuckTailBytes) + "\n";
    return fmt::format(
        "step {} of {} \u201c{}\u201d is stuck and waits for a decision.{}\nUnstick it with "
        "unstick_workflow, tab "
        "\"{}\": retry (run it again), fix (with a note: {} fixes it and reports again) or skip (with a "
        "reason, "
        "recorded). The person can do the same from the run",
        index + 1, run.workflow.steps.size(), title, out_piece, run.tab, run.tab);
}

// The duration shows only without a reason: Done, "" and 42 give "finished in 42s", while Failed
// with "timeout" gives "failed: timeout".
std::string end_line(RunStatus status, std::string_view reason, std::int64_t secs) {
    std::string_view said = status == RunStatus::Failed    ? "failed"
                            : status == RunStatus::Done    ? "finished"
                            : status == RunStatus::Stopped ? "stopped"
                                                           : "ended";
    auto why = clean(reason, kDetailLimit);
    if (reason.empty()) return fmt::format("{} in {}s", said, secs);
    return fmt::format("{}: {}", said, why);
}

std::string resumed_line(std::size_t step_number) { return fmt::format("resumed from step {}", step_number); }

// Cleans only the workflow's name; text goes in as given, with the line breaks stuck_line puts in.
std::string parent_wrapper(const Run& run, std::string_view text) {
    return fmt::format("[Workflow \u201c{}\u201d in {}: {}]", clean(run.workflow.name, kNameLimit), run.tab,
                       text);
}

}  // namespace trelvin::app::workflows
