// The checks a job passes before it is stored, in their order, with real
// folders, workflow files and trust marks in a temporary home, the clock
// set by hand and the zone's daylight-saving nights from tzdata.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "approvals/unattended_rules.hpp"
#include "paths/paths.hpp"
#include "schedules/validate.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/clock.hpp"
#include "workflows/listing.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::spit;

// 2026-07-01 10:00 UTC, noon in Berlin.
constexpr std::int64_t kSummerNoonMs = 1'782'900'000'000;

// The extra text lands after the step's own keys, so a line such as check = "npm test" becomes a
// key of step "a" and not of the workflow. Left empty, the result is one agent step without a
// check.
std::string definition(std::string_view name, std::string_view extra = "") {
    return "name = \"" + std::string(name) +
           "\"\n\n[[step]]\nid = \"a\"\nkind = \"agent\"\ntitle = \"A\"\ninstructions = \"Do it\"\n" +
           std::string(extra);
}

// Member order matters here. The base class sets up home_ before folder_ and the two workflow
// paths are worked out from it, and clock_ must exist before clock_override_ refers to it.
// Destruction runs backwards, so the override is gone before its clock is.
class Validate : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        fs::create_directories(folder_ / ".trelvin" / "workflows");
        fs::create_directories(paths::config_dir() / "workflows");
    }

    // The baseline job passes every check, so a refusal in a table case comes from what that case
    // changed. It leaves on at its default, and the cases marked "off" rely on that default.
    Job prompt_job() const {
        Job job;
        job.name = "Nightly";
        job.space = "proj";
        job.folder = folder_;
        job.agent = "claude";
        job.prompt = "Run the tests";
        job.schedule = {ScheduleKind::Hourly, 0, ""};
        return job;
    }
    // The prompt is cleared because a job with both a prompt and a workflow is refused. The stored
    // name "old name" matches no workflow file in these tests, so an expected text shows whether a
    // name came from the job or from the file.
    Job workflow_job(std::string id, bool on = true) const {
        Job job = prompt_job();
        job.prompt.clear();
        job.workflow = JobWorkflow{std::move(id), "old name", ""};
        job.on = on;
        return job;
    }
    // A job that passes gives a marker text instead of an error, because calling error() on a
    // result that holds a value is undefined. A wrong pass then shows up as a readable mismatch.
    static std::string refusal(const std::expected<Job, std::string>& result) {
        return result ? std::string("<passed>") : result.error();
    }
    // Writes a workflow and trusts it as the Workflows panel would.
    void trusted_workflow(const fs::path& file, std::string_view name) {
        spit(file, definition(name, "check = \"npm test\"\n"));
        // Trust is given to the entry as the listing read it from disk, so the file must be
        // written first. The listing for folder_ also covers the personal workflows, so the helper
        // serves both places. If no listed path equals the file, nothing is trusted and the
        // caller's later expectation fails.
        for (const auto& w : workflows::list_workflows(folder_))
            if (w.path == file) workflows::trust_workflow(w);
    }

    fs::path folder_ = home_.root() / "proj";
    fs::path repo_workflows_ = folder_ / ".trelvin" / "workflows";
    fs::path personal_workflows_ = paths::config_dir() / "workflows";
    // Tests move this clock with set_wall_ms after the override is in place, and the validation
    // sees the new time.
    util::TestClock clock_{kSummerNoonMs};
    util::ScopedClockOverride clock_override_{clock_};
    // Times in the cases carry no zone, so they are read as Berlin time: the clock's 10:00 UTC is
    // 12:00 here.
    trelvin::testing::ScopedEnv tz_{"TZ", "Europe/Berlin"};
};

// Order is tested by breaking several checks in one job: the message that comes back belongs to
// the check that runs first. Moving a check in the validation changes which message wins and fails
// a case here.
TEST_F(Validate, TheChecksComeInTheirOrder) {
    struct Case {
        const char* what;
        std::function<void(Job&)> change;
        std::string want;
    };
    const std::string missing = (home_.root() / "gone").string();
    const std::vector<Case> cases = {
        {"a name of spaces, everything else wrong too",
         [&](Job& j) {
             // The empty prompt, the missing folder and the interval of 1 each have a message of
             // their own, so getting the name's message proves that the name is checked before
             // them. Spaces and a tab count as no name.
             j.name = "  \t";
             j.prompt = "";
             j.folder = missing;
             j.schedule = {ScheduleKind::Every, 1, ""};
         },
         "A schedule needs a name."},
        {"a prompt and a workflow, the workflow's id empty",
         [](Job& j) {
             // The baseline prompt is still set, so the job has both. The empty id would give
             // "Pick the workflow it runs.", which must come later.
             j.workflow = JobWorkflow{"", "", ""};
         },
         "A schedule sends a prompt or runs a workflow, not both."},
        {"an empty workflow id",
         [](Job& j) {
             // A blank prompt counts as none, so this job does not have both, and the check of the
             // id is reached. An id of one space counts as empty.
             j.prompt = "  ";
             j.workflow = JobWorkflow{" ", "x", ""};
         },
         "Pick the workflow it runs."},
        {"neither", [](Job& j) { j.prompt = " \n"; }, "A schedule needs a prompt or a workflow."},
        {"a missing folder", [&](Job& j) { j.folder = missing; },
         missing + " is not a folder on this computer."},
        {"a file for a folder",
         [&](Job& j) {
             // The path exists but is a regular file, so a check for mere existence would let it
             // through.
             spit(folder_ / "file", "x");
             j.folder = folder_ / "file";
         },
         (folder_ / "file").string() + " is not a folder on this computer."},
        {"every 1",
         [](Job& j) {
             // One below the lowest interval; the next case is one above the highest. Together
             // with the passing 2 and 12 in the next test they fix both ends of the range.
             j.schedule = {ScheduleKind::Every, 1, ""};
         },
         "Every 2 to 12 hours."},
        {"every 13",
         [](Job& j) {
             j.schedule = {ScheduleKind::Every, 13, ""};
         },
         "Every 2 to 12 hours."},
        {"daily with seconds",
         [](Job& j) {
             j.schedule = {ScheduleKind::Daily, 0, "09:00:00"};
         },
         "A time like 09:00."},
        {"weekdays with an inner space",
         [](Job& j) {
             // Spaces around a time are accepted, as the next test shows, but one inside it is
             // not.
             j.schedule = {ScheduleKind::Weekdays, 0, "09 :00"};
         },
         "A time like 09:00."},
        {"once with seconds",
         [](Job& j) {
             j.schedule = {ScheduleKind::Once, 0, "2026-11-14T08:00:00"};
         },
         "A date and time like 2026-11-14T08:00."},
        {"once without T",
         [](Job& j) {
             j.schedule = {ScheduleKind::Once, 0, "2026-11-14 08:00"};
         },
         "A date and time like 2026-11-14T08:00."},
        {"once in the spring gap",
         [](Job& j) {
             // Berlin's clocks jump from 02:00 to 03:00 that night, so 02:30 does not exist. The
             // text is well formed, yet it gets the same message as a badly written one.
             j.schedule = {ScheduleKind::Once, 0, "2027-03-28T02:30"};
         },
         "A date and time like 2026-11-14T08:00."},
        {"once a minute ago, off",
         [](Job& j) {
             // The clock stands at 12:00 Berlin time, so 11:59 is one minute past. Being off does
             // not excuse a one-time schedule from this check.
             j.schedule = {ScheduleKind::Once, 0, "2026-07-01T11:59"};
         },
         "That time has passed: a one-time schedule needs a time to come."},
        {"once a minute ago, on",
         [](Job& j) {
             j.on = true;
             j.schedule = {ScheduleKind::Once, 0, "2026-07-01T11:59"};
         },
         "That time has passed: a one-time schedule needs a time to come."},
        {"once at this very minute",
         [](Job& j) {
             // A time equal to now counts as passed. 12:01, one minute later, is accepted in the
             // next test.
             j.schedule = {ScheduleKind::Once, 0, "2026-07-01T12:00"};
         },
         "That time has passed: a one-time schedule needs a time to come."},
        {"a writer in the allow list, off",
         [](Job& j) {
             // The allow list is checked even while the job is off. The message quotes the entry
             // without its outer spaces, and the harmless first entry is passed over.
             j.allow = {"npm test", " rm -rf build "};
         },
         "`rm -rf build`: " + std::string(approvals::kWritersAndShells) + "."},
        {"git push in the allow list", [](Job& j) { j.allow = {"git push"}; },
         "`git push`: " + std::string(approvals::kGit) + "."},
        {"placeholders only count when on, and before the allow reasons",
         [](Job& j) {
             // The allow entry is also a writer that would be refused by itself, so the
             // placeholder message shows which check comes first. The model's {{fill}} has no
             // colon and is not reported. The prompt gives two entries, one for each placeholder,
             // in the order they stand in the text.
             j.on = true;
             j.name = "Report {{fill: team}}";
             j.prompt = "Ask {{fill:who}} and {{fill: when}}";
             j.model = "{{fill}}";
             j.allow = {"rm -rf {{fill: dir}}"};
         },
         "Fill in the placeholders before you turn it on: name: {{fill: team}}; prompt: {{fill:who}}; "
         "prompt: "
         "{{fill: when}}; allow: {{fill: dir}}"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh baseline, so changes do not add up from one case to the
        // next.
        Job job = prompt_job();
        c.change(job);
        EXPECT_EQ(refusal(validate_schedule_job(job)), c.want) << c.what;
    }
}

TEST_F(Validate, WhatPassesComesBackTidiedAndOtherwiseAsSent) {
    struct Case {
        const char* what;
        std::function<void(Job&)> change;
    };
    const std::vector<Case> cases = {
        {"every 2",
         [](Job& j) {
             j.schedule = {ScheduleKind::Every, 2, ""};
         }},
        {"every 12",
         [](Job& j) {
             j.schedule = {ScheduleKind::Every, 12, ""};
         }},
        {"daily with spaces around",
         [](Job& j) {
             // The expected job keeps these spaces: the time is accepted with them but comes back
             // as it was sent.
             j.schedule = {ScheduleKind::Daily, 0, " 09:00 "};
         }},
        {"weekdays with one digit each",
         [](Job& j) {
             // Single digits are accepted and are not padded to 09:05 in the result.
             j.schedule = {ScheduleKind::Weekdays, 0, "9:5"};
         }},
        {"once in a minute",
         [](Job& j) {
             j.schedule = {ScheduleKind::Once, 0, "2026-07-01T12:01"};
         }},
        {"placeholders kept while off", [](Job& j) { j.prompt = "Ask {{fill: who}}"; }},
        {"a linked folder",
         [&](Job& j) {
             // The check follows the link to a real folder, while the expected job still holds the
             // link's own path.
             fs::create_directory_symlink(folder_, home_.root() / "link");
             j.folder = home_.root() / "link";
         }},
    };
    for (const Case& c : cases) {
        Job job = prompt_job();
        // The untidy name and prompt are set before the case's change, so a case that sets its own
        // prompt keeps it.
        job.name = "  Nightly ";
        job.prompt = " Run the tests\n";
        c.change(job);
        // These fields are set after the change so that every case carries them. The runs and the
        // last slot must survive validation, while the deleted mark must be cleared.
        job.deleted = true;
        job.runs = {JobRun{"r1", 5, JobRunStatus::Quiet, "quiet", std::nullopt, false, false, false, 0}};
        job.last_slot = 77;
        auto got = validate_schedule_job(job);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        // The expectation is a copy of the job as sent, outer spaces in name and prompt included.
        // Clearing deleted is the one difference allowed.
        Job want = job;
        want.deleted = false;
        EXPECT_EQ(*got, want) << c.what;
    }
}

TEST_F(Validate, TheAllowListIsTrimmedAndEmptyEntriesDropped) {
    Job job = prompt_job();
    // Two blank entries vanish and the other two keep their order, so four entries become two.
    job.allow = {"", "  ", " npm test\t", "cargo test"};
    auto got = validate_schedule_job(job);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->allow, (std::vector<std::string>{"npm test", "cargo test"}));
}

TEST_F(Validate, TheAutumnFoldIsTakenAtItsEarlierInstant) {
    // 2026-10-25 02:30 is 00:30 UTC (summer time) and 01:30 UTC (winter
    // time) in Berlin; 01:30 New York time on 2026-11-01 is 05:30 and 06:30
    // UTC.
    struct Case {
        const char* zone;
        const char* at;
        // The earlier of the two instants the local time stands for, in seconds since the epoch.
        // For Berlin it is 00:30 UTC.
        std::int64_t first_s;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-10-25T02:30", 1'792'888'200},
        {"America/New_York", "2026-11-01T01:30", 1'793'511'000},
    };
    for (const Case& c : cases) {
        // This overrides the fixture's Berlin zone for one round and puts it back when the round
        // ends.
        trelvin::testing::ScopedEnv tz("TZ", c.zone);
        Job job = prompt_job();
        job.schedule = {ScheduleKind::Once, 0, c.at};
        // Between the two instants the time has passed.
        clock_.set_wall_ms((c.first_s + 60) * 1000);
        // One minute after the earlier instant the later one is still 59 minutes ahead. Had the
        // later one been chosen, the job would pass, so the refusal shows which was taken.
        EXPECT_EQ(refusal(validate_schedule_job(job)),
                  "That time has passed: a one-time schedule needs a time to come.")
            << c.zone;
        // One minute before the earlier instant the same job passes, so the refusal above came
        // from the time alone.
        clock_.set_wall_ms((c.first_s - 60) * 1000);
        EXPECT_TRUE(validate_schedule_job(job)) << c.zone;
    }
}

TEST_F(Validate, AWorkflowJobThatIsOnMustBeAbleToRunUnwatched) {
    // Off, an untrusted workflow and one that names nothing are kept.
    // A step command makes the workflow's trust matter.
    spit(repo_workflows_ / "fresh.toml", definition("Fresh", "check = \"npm test\"\n"));
    EXPECT_TRUE(validate_schedule_job(workflow_job("fresh", false)));
    EXPECT_TRUE(validate_schedule_job(workflow_job("nothing", false)));

    // With no file to read a name from, the message uses the name stored in the job. Once that is
    // empty, as in the next case, it falls back to the id.
    EXPECT_EQ(refusal(validate_schedule_job(workflow_job("nothing"))),
              "No workflow “old name” in this space: pick one (Edit).");
    Job unnamed = workflow_job("nothing");
    unnamed.workflow->name.clear();
    EXPECT_EQ(refusal(validate_schedule_job(unnamed)),
              "No workflow “nothing” in this space: pick one (Edit).");
    EXPECT_EQ(
        refusal(validate_schedule_job(workflow_job("fresh"))),
        "Review “Fresh”'s commands first: start it once from the Workflows panel. A scheduled run never "
        "runs commands you have not seen.");

    // This workflow is not trusted either, so its message shows that placeholders in a workflow
    // are looked for before its trust.
    spit(repo_workflows_ / "gaps.toml", definition("Gaps", "check = \"make {{fill: target}}\"\n"));
    EXPECT_EQ(refusal(validate_schedule_job(workflow_job("gaps"))),
              "Fill in the placeholders first (Edit): step 1 check: {{fill: target}}");
    spit(repo_workflows_ / "empty.toml", "name = \"Empty\"\n");
    // A file that gave no steps shows the problem its reading recorded.
    EXPECT_EQ(refusal(validate_schedule_job(workflow_job("empty"))),
              "step: a workflow needs at least one step");

    // Imported: trusted, but its first run is still to be made by hand.
    trusted_workflow(repo_workflows_ / "imported.toml", "Imported");
    for (const auto& w : workflows::list_workflows(folder_)) {
        if (w.id == "imported") {
            // The mark is stored in the trust file under the entry's trust key, so it has to be
            // made from the listed workflow, not from its id.
            ASSERT_TRUE(workflows::add_first_run_mark(workflows::trust_file(), workflows::trust_key(w)));
        }
    }
    EXPECT_EQ(refusal(validate_schedule_job(workflow_job("imported"))),
              "“Imported” was imported: run it once from the Workflows panel before it runs on a schedule.");

    // Trusted and renamed in its file since the job was saved: the stored
    // name follows.
    trusted_workflow(repo_workflows_ / "ready.toml", "Ready now");
    // The id and the note come back unchanged; the name alone is replaced by the one in the file.
    auto got = validate_schedule_job(workflow_job("ready"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->workflow, (JobWorkflow{"ready", "Ready now", ""}));
    // Off, the name is left as sent.
    EXPECT_EQ(validate_schedule_job(workflow_job("ready", false))->workflow->name, "old name");

    // Placeholders of the job come before the workflow's own problems.
    Job noted = workflow_job("fresh");
    // The "fresh" workflow is still untrusted and would get the "Review" message without this
    // note.
    noted.workflow->note = "for {{fill: branch}}";
    EXPECT_EQ(refusal(validate_schedule_job(noted)),
              "Fill in the placeholders before you turn it on: workflow note: {{fill: branch}}");
}

TEST_F(Validate, PersonalWorkflowsRunAnywhereAndRepositoryOnesOnlyInTheirFolder) {
    trusted_workflow(personal_workflows_ / "mine.toml", "Mine");
    trusted_workflow(repo_workflows_ / "theirs.toml", "Theirs");
    const fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // The personal workflow lies in the config folder, so it is found from a folder that has no
    // .trelvin directory of its own.
    for (const fs::path& folder : {folder_, elsewhere}) {
        Job job = workflow_job("mine");
        job.folder = folder;
        EXPECT_TRUE(validate_schedule_job(job)) << folder;
    }
    Job job = workflow_job("theirs");
    EXPECT_TRUE(validate_schedule_job(job));
    // The trust given to the workflow does not help here: the lookup starts from the job's folder,
    // and this one holds no such file.
    job.folder = elsewhere;
    EXPECT_EQ(refusal(validate_schedule_job(job)), "No workflow “old name” in this space: pick one (Edit).");
    // An empty stored name does not matter when the id finds a workflow that is ready to run.
    EXPECT_TRUE(check_job_workflow(folder_, JobWorkflow{"theirs", "", ""}));
}

TEST(SchedulePlaceholders, FieldsInOrderAndTextsInOrder) {
    const std::vector<std::string> allow = {"make {{fill: a}}", "x", "{{fill:b}} {{fill:c}}"};
    // Lines follow the order of the arguments and repeat each placeholder exactly as written.
    // "{{fill }}" has no colon and "{{fill: model}" lacks a closing brace, so neither gives a
    // line. The allow entry with two placeholders gives two lines, and "x" gives none.
    EXPECT_EQ(schedule_summary_lines("{{fill:n}}", "p {{fill: p1}} {{fill }} {{fill:p2}}", "{{fill: note}}",
                                    "{{fill:agent}}", "{{fill: model}", allow),
              (std::vector<std::string>{"name: {{fill:n}}", "prompt: {{fill: p1}}", "prompt: {{fill:p2}}",
                                        "workflow note: {{fill: note}}", "agent: {{fill:agent}}",
                                        "allow: {{fill: a}}", "allow: {{fill:b}}", "allow: {{fill:c}}"}));
    EXPECT_TRUE(schedule_summary_lines("a", "b", "", "c", "d", {}).empty());
}

}  // namespace
}  // namespace trelvin::app::schedules
