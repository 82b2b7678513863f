// Schedule jobs as shared files: what the export writes and refuses, and
// what the reader takes back, refuses and leaves as written.
#include "share_kinds/shared_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedules/validate.hpp"

namespace {

namespace kinds = trelvin::app::share_kinds;
namespace schedules = trelvin::app::schedules;
using schedules::Job;
using schedules::ScheduleKind;

// The three lines and the blank line that open an export. The version in it is the one exported()
// passes, so the two must change together.
constexpr std::string_view kHead =
    "# Shared from Trelvin 1.2.3.\n"
    "# Import it from the Schedules panel. It arrives paused: nothing runs until you turn it on.\n"
    "format = 1\n\n";

// Base job that the export tests adjust. It also sets an id, space, folder, on flag and one run,
// so that a comparison with shared_of() shows these do not travel with the file.
Job prompt_job() {
    Job job;
    job.id = "j1";
    job.name = "Nightly";
    job.space = "work";
    job.folder = "/srv/work";
    job.agent = "claude";
    job.prompt = "run the tests";
    job.schedule = {ScheduleKind::Daily, 0, "09:00"};
    job.on = true;
    job.runs.push_back({});
    return job;
}

// Positional initialisation: the order here must follow the member order of SharedSchedule. Two
// text members swapped by mistake would still compile and only show up as a failed comparison.
kinds::SharedSchedule shared_of(const Job& job) {
    return {job.name,  job.agent,   job.model, job.prompt, job.workflow, job.skip_if_unchanged,
            job.allow, job.schedule};
}

// Exports with no local identifiers to hide. A refused export is recorded as a failure and returns
// an empty string, so the calling test goes on instead of reading a missing result.
std::string exported(const Job& job) {
    auto out = kinds::share_schedule_text(job, "1.2.3", "", {});
    EXPECT_TRUE(out) << out.error();
    return out ? out->text : std::string();
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ShareScheduleText, WritesTheHeaderThePlainEntriesThenTheTables) {
    const Job job = prompt_job();
    // The full text is compared because order matters: in TOML a key written after [schedule]
    // would belong to that table. The empty model is left out, while false and the empty allow
    // list are written.
    EXPECT_EQ(exported(job), std::string(kHead) +
                                 "name = \"Nightly\"\n"
                                 "agent = \"claude\"\n"
                                 "prompt = \"run the tests\"\n"
                                 "skip_if_unchanged = false\n"
                                 "allow = []\n"
                                 "\n"
                                 "[schedule]\n"
                                 "kind = \"daily\"\n"
                                 "at = \"09:00\"\n");
    // Only the shared part comes back: no id, space, folder, state or runs.
    EXPECT_EQ(kinds::parse_shared_schedule(exported(job)), shared_of(job));
}

TEST(ShareScheduleText, AWorkflowJobWritesItsTableAndNoPrompt) {
    Job job = prompt_job();
    // The prompt has to go before a workflow is set, since a job with both is refused on export.
    job.prompt.clear();
    job.model = "opus";
    job.workflow = schedules::JobWorkflow{"ship", "", ""};
    // An interval carries hours and no time, so the table gets `hours = 4` and no `at` line.
    job.schedule = {ScheduleKind::Every, 4, ""};
    const std::string text = exported(job);
    // Searches the whole text, which works because the header does not contain the word either.
    EXPECT_EQ(text.find("prompt"), std::string::npos);
    EXPECT_NE(text.find("model = \"opus\"\n"), std::string::npos);
    // One unbroken piece of text, so it also pins [workflow] ahead of [schedule] and shows that an
    // empty workflow name and note are still written.
    EXPECT_NE(text.find("allow = []\n\n[workflow]\nid = \"ship\"\nname = \"\"\nnote = \"\"\n\n[schedule]\n"
                        "kind = \"every\"\nhours = 4\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(kinds::parse_shared_schedule(text), shared_of(job));
}

TEST(ShareScheduleText, AllowListsOfTwoTakeFourLinesOfOneASingleLine) {
    Job job = prompt_job();
    job.allow = {"make test", "git status"};
    // Both entries stand on their own line with four spaces before and a comma after, the last one
    // included. A one-line list would not match.
    EXPECT_NE(exported(job).find("allow = [\n    \"make test\",\n    \"git status\",\n]\n"),
              std::string::npos);
    job.allow = {"make test"};
    EXPECT_NE(exported(job).find("allow = [\"make test\"]\n"), std::string::npos);
}

TEST(ShareScheduleText, ScrubsEachFieldInOrderAndNamesTheFileBySlug) {
    Job job = prompt_job();
    // The placeholder is dropped from the file name, which leaves nightly-build. It is already a
    // placeholder, so the name does not count as changed.
    job.name = "Nightly build {{fill: x}}";
    // Contains alice but not the listed alice-box, so it must come through without a change entry.
    job.agent = "agent-of-alice";
    job.prompt = "mail alice@example.com";
    job.workflow.reset();
    job.allow = {"ssh alice-box"};
    // Each identifier pairs the text to hide with its kind. The mail address is not listed and
    // still has to be found.
    auto out = kinds::share_schedule_text(job, "1.2.3", "", {{"alice-box", "machine name"}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->file, "nightly-build.trelvin-schedule.toml");
    std::vector<std::string> fields;
    for (const auto& change : out->changes) {
        EXPECT_FALSE(change.step);
        fields.push_back(change.field);
    }
    // Changes follow the order of the entries in the file: prompt before allow.
    EXPECT_EQ(fields, (std::vector<std::string>{"prompt", "allow"}));
    EXPECT_EQ(out->text.find("alice@example.com"), std::string::npos);
    EXPECT_EQ(out->text.find("alice-box"), std::string::npos);
}

TEST(ShareScheduleText, AJobThatWouldNotReadBackIsRefused) {
    // Two ways to break the same rule: one job has a prompt and a workflow together, the other a
    // name of spaces only. Both must give the same sentence.
    Job both = prompt_job();
    both.workflow = schedules::JobWorkflow{"ship", "Ship", ""};
    Job nameless = prompt_job();
    nameless.name = "  ";
    for (const Job& job : {both, nameless})
        EXPECT_EQ(
            kinds::share_schedule_text(job, "1.2.3", "", {}).error(),
            "The shared file would not import: A shared schedule needs a name, an agent, and a prompt or "
            "a workflow.");
}

// Opens a table, so it has to come last in a test file: plain entries after it would be read as
// part of the schedule. The hourly kind needs neither hours nor a time.
constexpr std::string_view kSchedule = "[schedule]\nkind = \"hourly\"\n";

// The entries must end in a newline, or the [schedule] header would join their last line.
std::string body(std::string_view entries) { return std::string(entries) + std::string(kSchedule); }

TEST(ParseSharedSchedule, TakesDefaultsSkipsUnknownKeysAndKeepsValuesAsWritten) {
    // The name keeps its outer spaces. Blankness is judged without them, but the value is handed
    // back untouched.
    auto plain = kinds::parse_shared_schedule(body("name = \"  N \"\nagent = \"a\"\nprompt = \"p\"\n"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->name, "  N ");
    EXPECT_FALSE(plain->skip_if_unchanged);
    EXPECT_TRUE(plain->allow.empty());
    EXPECT_TRUE(plain->model.empty());
    EXPECT_FALSE(plain->workflow);
    // The format entry has no effect on the result: a number, a string and an array all give the
    // same schedule as no entry at all.
    for (std::string_view format : {"format = 1\n", "format = \"two\"\n", "format = [3]\nother = 4\n"})
        EXPECT_EQ(kinds::parse_shared_schedule(std::string(format) +
                                               body("name = \"  N \"\nagent = \"a\"\nprompt = \"p\"\n")),
                  plain)
            << format;
    auto timed = kinds::parse_shared_schedule(
        "name = \"n\"\nagent = \"a\"\nprompt = \"p\"\n[schedule]\nkind = \"once\"\nat = "
        "\"2030-01-02T03:04\"\n");
    ASSERT_TRUE(timed) << timed.error();
    EXPECT_EQ(timed->schedule, (schedules::Schedule{ScheduleKind::Once, 0, "2030-01-02T03:04"}));
}

TEST(ParseSharedSchedule, RefusesWhatIsNoSharedSchedule) {
    const std::string needs(kinds::kScheduleNeeds);
    // Runs from broken TOML through missing fields, an unknown kind and a wrong type to files that
    // parse but break the rule in kScheduleNeeds: a blank name, agent or workflow id, and neither
    // or both of prompt and workflow. A tab counts as blank.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"name = \n", "Not a shared schedule: "},
        {body("agent = \"a\"\nprompt = \"p\"\n"), "Not a shared schedule: missing field `name`"},
        {"name = \"n\"\nagent = \"a\"\nprompt = \"p\"\n", "Not a shared schedule: missing field `schedule`"},
        {"name = \"n\"\nagent = \"a\"\nprompt = \"p\"\n[schedule]\nkind = \"yearly\"\n",
         "Not a shared schedule: unknown variant `yearly`"},
        {body("name = 5\nagent = \"a\"\nprompt = \"p\"\n"),
         "Not a shared schedule: invalid type: integer `5`"},
        {"name = \"n\"\nagent = \"a\"\n[workflow]\nname = \"W\"\n" + std::string(kSchedule),
         "Not a shared schedule: missing field `id`"},
        {body("name = \"  \"\nagent = \"a\"\nprompt = \"p\"\n"), needs},
        {body("name = \"n\"\nagent = \"\\t\"\nprompt = \"p\"\n"), needs},
        {body("name = \"n\"\nagent = \"a\"\n"), needs},
        {"name = \"n\"\nagent = \"a\"\n[workflow]\nid = \"  \"\n" + std::string(kSchedule), needs},
        {"name = \"n\"\nagent = \"a\"\nprompt = \"p\"\n[workflow]\nid = \"w\"\n" + std::string(kSchedule),
         needs},
    };
    for (const auto& c : cases) {
        auto parsed = kinds::parse_shared_schedule(c.text);
        // Stops the test if the text was accepted, because the lines below read error(), which
        // needs a failed result.
        ASSERT_FALSE(parsed) << c.text;
        // Only the beginning is compared, so the parser's further wording is left open.
        EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error) << c.text;
        // The reader's text goes without its place in the file.
        EXPECT_EQ(parsed.error().find(" line "), std::string::npos) << parsed.error();
    }
}

TEST(ParseSharedSchedule, ReadsExactly64KbAndRefusesOneByteMore) {
    std::string text = body("name = \"n\"\nagent = \"a\"\nprompt = \"p\"\n");
    // Pads with a TOML comment, which leaves the content alone. The 3 stands for the hash, the
    // space and the newline, so the total comes to exactly 65536.
    text += "# " + std::string(65536 - text.size() - 3, 'x') + "\n";
    ASSERT_EQ(text.size(), 65536u);
    EXPECT_TRUE(kinds::parse_shared_schedule(text));
    // A trailing space is valid TOML, so the size alone can cause the refusal.
    text += " ";
    EXPECT_EQ(kinds::parse_shared_schedule(text).error(),
              "That file is larger than 64 KB, too big to import.");
}

TEST(SharedScheduleValue, LeavesOutWhatTheFileLeavesOut) {
    kinds::SharedSchedule shared = shared_of(prompt_job());
    // Compares the dumped text, so the order of the keys counts as well. An empty model and an
    // absent workflow give no key, but false and an empty list do.
    EXPECT_EQ(kinds::shared_schedule_value(shared).dump(),
              R"({"name":"Nightly","agent":"claude","prompt":"run the tests","skip_if_unchanged":false,)"
              R"("allow":[],"schedule":{"kind":"daily","at":"09:00"}})");
    shared.prompt.clear();
    shared.model = "m";
    shared.workflow = schedules::JobWorkflow{"w", "W", "n"};
    shared.schedule = {ScheduleKind::Every, 3, ""};
    shared.allow = {"ls"};
    EXPECT_EQ(kinds::shared_schedule_value(shared).dump(),
              R"({"name":"Nightly","agent":"claude","model":"m","workflow":{"id":"w","name":"W","note":"n"},)"
              R"("skip_if_unchanged":false,"allow":["ls"],"schedule":{"kind":"every","hours":3}})");
}

TEST(SharedScheduleHoles, RepeatsRepeatedPlaceholdersAndSkipsTheWorkflowName) {
    kinds::SharedSchedule shared = shared_of(prompt_job());
    // Holes are listed per occurrence, not per distinct placeholder, so two equal ones give two
    // equal lines.
    shared.prompt = "a {{fill: token}} b {{fill: token}}";
    EXPECT_EQ(kinds::shared_schedule_holes(shared),
              (std::vector<std::string>{"prompt: {{fill: token}}", "prompt: {{fill: token}}"}));
    shared.prompt.clear();
    // Name and note both hold a placeholder, but only the note is reported, ahead of the one in
    // allow.
    shared.workflow = schedules::JobWorkflow{"w", "{{fill: name}}", "{{fill: note}}"};
    shared.allow = {"ssh {{fill: host}}"};
    EXPECT_EQ(kinds::shared_schedule_holes(shared),
              (std::vector<std::string>{"workflow note: {{fill: note}}", "allow: {{fill: host}}"}));
}

}  // namespace
