// A schedule job from an agent's arguments, in a temporary home whose
// folders exist, and the stored job with an update's changes laid over it.
#include "app_control/schedule_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/test_home.hpp"

namespace trelvin::app::app_control {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using schedules::Job;

// All jobs in these tests come from job_from_arguments, mostly by way of from(), which plays one
// fixed caller: the folder tab_, the space "Tab space" and the agent "codex". An expected value
// equal to one of those was filled in from the caller, and a different one came from the
// arguments. Tests start from base() and lay a case's keys over it with with().
class ScheduleJob : public trelvin::testing::HomeTest {
protected:
    // Both folders have to be on disk before a job is built, because a folder that does not exist
    // is refused, as the "~/missing" case below shows.
    void SetUp() override {
        fs::create_directories(tab_);
        fs::create_directories(other_);
    }
    std::expected<Job, std::string> from(ordered_json args) {
        return job_from_arguments(args, tab_.string(), std::string("Tab space"), "codex");
    }
    // Folder, space, agent and `on` are left out on purpose, so a job built from this alone shows
    // the default of each.
    static ordered_json base() {
        return {{"name", "Nightly"}, {"prompt", "Run the tests"}, {"schedule", {{"kind", "hourly"}}}};
    }
    // The merge is shallow: a key in `more` replaces the whole value under that key, and a null is
    // stored as null instead of removing the key. A case can therefore tell an explicit null from
    // an absent key. `args` is a copy, so nothing carries over to the next case.
    static ordered_json with(ordered_json args, const ordered_json& more) {
        for (const auto& [key, value] : more.items()) args[key] = value;
        return args;
    }
    // The last parts, "proj" and "lib", matter: they are what the space falls back to when the
    // caller's own space does not apply.
    fs::path tab_ = home_.home() / "proj";
    fs::path other_ = home_.home() / "elsewhere" / "lib";
};

TEST_F(ScheduleJob, FillsWhatTheAgentLeftOutAndTakesNoOwnershipOrHistory) {
    const auto plain = from(base());
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->id, "");
    EXPECT_EQ(plain->folder, tab_);
    EXPECT_EQ(plain->space, "Tab space");
    EXPECT_EQ(plain->agent, "codex");
    EXPECT_TRUE(plain->on);
    EXPECT_TRUE(plain->skip_if_unchanged);
    EXPECT_FALSE(plain->workflow);

    // `more` is laid over base(), `check` looks at the finished job, and `what` names the case
    // when it fails.
    struct Case {
        const char* what;
        ordered_json more;
        std::function<void(const Job&)> check;
    };
    // `tab_ / ""` ends in a separator, so its text differs from the tab's folder while the place
    // is the same. Blanks are treated differently by field: "  Mine " becomes "Mine" as a space,
    // but " claude " stays untrimmed as an agent.
    const std::vector<Case> cases = {
        {"another folder: its last part, not the tab's space",
         {{"folder", other_.string()}},
         [&](const Job& j) {
             EXPECT_EQ(j.folder, other_);
             EXPECT_EQ(j.space, "lib");
         }},
        {"the tab's folder written otherwise is still the tab's",
         {{"folder", (tab_ / "").string()}},
         [&](const Job& j) { EXPECT_EQ(j.space, "Tab space"); }},
        {"~ from home",
         {{"folder", " ~/elsewhere/lib "}},
         [&](const Job& j) { EXPECT_EQ(j.folder, other_); }},
        {"a blank folder is absent", {{"folder", "   "}}, [&](const Job& j) { EXPECT_EQ(j.folder, tab_); }},
        {"the root has no last part", {{"folder", "/"}}, [&](const Job& j) { EXPECT_EQ(j.space, ""); }},
        {"a space given wins", {{"space", "  Mine "}}, [&](const Job& j) { EXPECT_EQ(j.space, "Mine"); }},
        {"an agent keeps its blanks",
         {{"agent", " claude "}},
         [&](const Job& j) { EXPECT_EQ(j.agent, " claude "); }},
        {"an agent of blanks is the default",
         {{"agent", "  "}},
         [&](const Job& j) { EXPECT_EQ(j.agent, "codex"); }},
        {"on false stays", {{"on", false}}, [&](const Job& j) { EXPECT_FALSE(j.on); }},
        {"forged ownership and history have no effect",
         {{"id", "j1"},
          {"created_by", "agent-1"},
          {"created_by_session", "t@1"},
          {"last_slot", 99},
          {"last_head", "abc"},
          {"runs", {{{"id", "r1"}, {"at", 1}, {"status", "diff"}, {"detail", ""}}}}},
         [&](const Job& j) {
             // The forged keys are dropped, not refused: the job is still built, and each field
             // holds its default although "j1", 99, "abc" and one run were sent.
             EXPECT_EQ(j.id, "");
             EXPECT_FALSE(j.created_by);
             EXPECT_FALSE(j.created_by_session);
             EXPECT_EQ(j.last_slot, 0);
             EXPECT_FALSE(j.last_head);
             EXPECT_TRUE(j.runs.empty());
         }},
        // Off, so the workflow file itself is not looked for.
        {"a workflow text trimmed, inputs as its note",
         {{"prompt", ""}, {"on", false}, {"workflow", "  wf-1 "}, {"inputs", " the release "}},
         [&](const Job& j) {
             // A failing ASSERT here leaves just this lambda, which is enough to keep the lines
             // below from reading an empty workflow.
             ASSERT_TRUE(j.workflow);
             EXPECT_EQ(j.workflow->id, "wf-1");
             // The id is trimmed, from "  wf-1 " to "wf-1", while the note keeps its outer blanks.
             EXPECT_EQ(j.workflow->note, " the release ");
         }},
        {"a blank prompt beside a workflow passes",
         {{"prompt", "  "}, {"on", false}, {"workflow", {{"id", "wf-2"}, {"note", "old"}}}},
         [&](const Job& j) {
             ASSERT_TRUE(j.workflow);
             // An object is accepted as a workflow too, and without `inputs` its own note is kept.
             EXPECT_EQ(j.workflow->note, "old");
         }},
        {"a null workflow is none", {{"workflow", nullptr}}, [&](const Job& j) { EXPECT_FALSE(j.workflow); }},
    };
    for (const auto& c : cases) {
        const auto job = from(with(base(), c.more));
        ASSERT_TRUE(job) << c.what << ": " << job.error();
        c.check(*job);
    }

    // From no tab the space is the folder's last part.
    const auto untabbed =
        job_from_arguments(with(base(), {{"folder", tab_.string()}}), std::nullopt, std::nullopt, "claude");
    ASSERT_TRUE(untabbed) << untabbed.error();
    EXPECT_EQ(untabbed->space, "proj");
    // The default agent follows the caller's last argument: "codex" through from(), "claude" here.
    EXPECT_EQ(untabbed->agent, "claude");
}

TEST_F(ScheduleJob, RefusesInTheOrderTheStepsMeetTheFaults) {
    struct Case {
        // These are whole arguments, not keys to lay over base(), since one case is an array and
        // another lacks its name.
        ordered_json args;
        std::string text;
    };
    // with() can add or replace a key but not remove one, so the name is erased from a copy.
    ordered_json no_name = base();
    no_name.erase("name");
    // Some cases hold two faults and fix which is reported. Null `inputs` beside "wf" also clashes
    // with the prompt from base(), yet the complaint is about `inputs`. A null workflow counts as
    // none, so `inputs` beside it are refused.
    const std::vector<Case> cases = {
        {ordered_json::array(), "`args` must be an object: the schedule."},
        {with(base(), {{"workflow", 3}}), "`workflow` is the workflow's id, a string."},
        {with(base(), {{"workflow", ordered_json::array()}}), "`workflow` is the workflow's id, a string."},
        {with(base(), {{"inputs", "x"}}), "`inputs` go with a `workflow`."},
        {with(base(), {{"inputs", "x"}, {"workflow", nullptr}}), "`inputs` go with a `workflow`."},
        {with(base(), {{"inputs", nullptr}, {"workflow", "wf"}}),
         "`inputs` is text: what the workflow run should know."},
        {with(base(), {{"workflow", "wf"}}), "Give a `prompt` or a `workflow`, not both."},
        {no_name, "Not a schedule: missing field `name`."},
        {with(base(), {{"prompt", " "}}), "A schedule needs a prompt or a workflow."},
        {with(base(), {{"folder", "~/missing"}}),
         (home_.home() / "missing").string() + " is not a folder on this computer."},
    };
    for (const auto& c : cases) {
        const auto job = from(c.args);
        ASSERT_FALSE(job) << c.args.dump();
        EXPECT_EQ(job.error(), c.text) << c.args.dump();
    }
    // Without a tab and without `folder` there is nothing to fall back on. The untabbed caller in
    // the test above passes because it names a folder.
    EXPECT_EQ(job_from_arguments(base(), std::nullopt, std::nullopt, "claude").error(),
              "You have no folder of your own; name one with `folder`.");
}

TEST_F(ScheduleJob, AnUpdatesPromptReplacesTheWorkflowAndTheReverse) {
    // Each stored value differs from what the caller would supply: off, "claude" and "S" against
    // on, "codex" and "Tab space". A value lost in the update would show up as the caller's.
    Job stored = *from(with(base(), {{"on", false}, {"agent", "claude"}, {"space", "S"}}));
    // The id and the owner are set by hand, because job_from_arguments ignores both when they
    // arrive as arguments.
    stored.id = "j5";
    stored.created_by = "agent-1";

    // An update takes two steps: arguments_over_job turns the stored job and the changes into one
    // set of arguments, and job_from_arguments then checks that set like a new job's.
    const auto to_prompt_from = [&](Job job, ordered_json changes) {
        return job_from_arguments(arguments_over_job(job, changes), tab_.string(), std::string("Tab space"),
                                  "codex");
    };
    Job workflow_job = stored;
    // A job has a prompt or a workflow, so the prompt from base() is cleared before the workflow
    // is put in.
    workflow_job.prompt = "";
    workflow_job.workflow = schedules::JobWorkflow{"wf-1", "Release", "note"};
    // The stored workflow has to give way here. If it stayed beside the new prompt, the second
    // step would refuse the pair with "not both".
    const auto prompted = to_prompt_from(workflow_job, {{"id", "j5"}, {"prompt", "Say hi"}});
    ASSERT_TRUE(prompted) << prompted.error();
    EXPECT_EQ(prompted->prompt, "Say hi");
    EXPECT_FALSE(prompted->workflow);
    // What the changes do not name stays as stored.
    EXPECT_EQ(prompted->agent, "claude");
    EXPECT_EQ(prompted->space, "S");
    EXPECT_FALSE(prompted->on);

    const auto flowed = to_prompt_from(stored, {{"id", "j5"}, {"workflow", "wf-9"}});
    ASSERT_TRUE(flowed) << flowed.error();
    EXPECT_EQ(flowed->prompt, "");
    ASSERT_TRUE(flowed->workflow);
    EXPECT_EQ(flowed->workflow->id, "wf-9");

    // Inputs alone rewrite the stored workflow's note.
    const auto noted = to_prompt_from(workflow_job, {{"id", "j5"}, {"inputs", "new note"}});
    ASSERT_TRUE(noted) << noted.error();
    EXPECT_EQ(noted->workflow->note, "new note");
    // The name survives, so `inputs` replaced the note inside the stored workflow and did not
    // build a new one.
    EXPECT_EQ(noted->workflow->name, "Release");
}

// The braces give a kind, a number and a text. The number shows only for Every, where 3 gives
// "every 3 hours"; the text shows for Daily, Weekdays and Once.
TEST(DescribeRecurrence, OneLinePerKind) {
    using schedules::Schedule;
    using schedules::ScheduleKind;
    EXPECT_EQ(describe_recurrence({ScheduleKind::Hourly, 0, ""}), "hourly");
    EXPECT_EQ(describe_recurrence({ScheduleKind::Every, 3, ""}), "every 3 hours");
    EXPECT_EQ(describe_recurrence({ScheduleKind::Daily, 0, "08:00"}), "daily at 08:00");
    EXPECT_EQ(describe_recurrence({ScheduleKind::Weekdays, 0, "09:30"}), "weekdays at 09:30");
    // The "T" between date and time is shown as a space.
    EXPECT_EQ(describe_recurrence({ScheduleKind::Once, 0, "2026-11-14T08:00"}), "once, at 2026-11-14 08:00");
}

}  // namespace
}  // namespace trelvin::app::app_control
