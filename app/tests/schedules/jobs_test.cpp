// Scheduled jobs in their written forms and read back by the reading rules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "schedules/jobs.hpp"
#include "schedules/schedule_toml.hpp"
#include "toml/render.hpp"

namespace trelvin::app::schedules {
namespace {

// The base that most tests here copy and alter. Its values appear literally in kPersonJobFile
// below, so the two change together. No creator, workflow or run tab is set, which is what makes
// the file show null for the creator and the tab and leave the workflow out.
Job person_job() {
    Job job;
    job.id = "j1";
    job.name = "Nightly \"tests\"";
    job.space = "work";
    job.folder = "/home/p/proj";
    job.agent = "claude";
    job.prompt = "run the tests";
    job.schedule = {ScheduleKind::Daily, 0, "09:00"};
    job.on = true;
    job.allow = {"npm test"};
    job.last_slot = 1700000000;
    JobRun run;
    run.id = "r2";
    run.at = 1700000000;
    run.status = JobRunStatus::Diff;
    run.detail = "done · 2 files";
    job.runs.push_back(run);
    return job;
}

// The layout of jobs.json, pinned once: key order, null for the optional
// texts and a run's absent tab, no workflow key, "[]" for empty lists.
constexpr std::string_view kPersonJobFile = R"([
  {
    "id": "j1",
    "name": "Nightly \"tests\"",
    "space": "work",
    "folder": "/home/p/proj",
    "agent": "claude",
    "model": "",
    "prompt": "run the tests",
    "schedule": {
      "kind": "daily",
      "at": "09:00"
    },
    "on": true,
    "skip_if_unchanged": false,
    "allow": [
      "npm test"
    ],
    "deleted": false,
    "created_by": null,
    "created_by_session": null,
    "last_slot": 1700000000,
    "last_head": null,
    "runs": [
      {
        "id": "r2",
        "at": 1700000000,
        "status": "diff",
        "detail": "done · 2 files",
        "tab": null,
        "catchup": false,
        "archived": false,
        "interactive": false,
        "refused": 0
      }
    ]
  }
])";

TEST(JobsJson, PersonJobIsWrittenInItsLayout) {
    EXPECT_EQ(write_jobs_json({person_job()}), std::string(kPersonJobFile));
    // An empty list is just the two brackets, with no line break between them.
    EXPECT_EQ(write_jobs_json({}), "[]");
    // Inside a job as well, empty lists stay closed on one line. The comma in the first search
    // text shows that another key follows `allow`; `runs` comes last and has none.
    Job bare = person_job();
    bare.allow.clear();
    bare.runs.clear();
    auto text = write_jobs_json({bare});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"allow\": [],"), std::string::npos) << *text;
    EXPECT_NE(text->find("\"runs\": []"), std::string::npos) << *text;
}

// Gives each optional part a value in one job and leaves them empty in another, so a field lost by
// the writer or the reader shows as a difference.
TEST(JobsJson, EveryFieldSurvivesARoundTripByteForByte) {
    Job agent_job = person_job();
    agent_job.id = "j2";
    agent_job.prompt.clear();
    // With a workflow set, the key that is left out for person_job has to appear.
    agent_job.workflow = JobWorkflow{"wf-1", "Release", "note"};
    agent_job.schedule = {ScheduleKind::Every, 3, ""};
    agent_job.skip_if_unchanged = true;
    agent_job.deleted = true;
    agent_job.created_by = "helper";
    agent_job.created_by_session = "t1@5";
    agent_job.last_head = "abc";
    agent_job.runs.front().tab = "claude-2";
    agent_job.runs.front().catchup = true;
    agent_job.runs.front().archived = true;
    agent_job.runs.front().interactive = true;
    // The largest value an unsigned 32-bit number holds; one more is refused by the reader.
    agent_job.runs.front().refused = 4294967295u;
    Job hourly = person_job();
    hourly.schedule = {ScheduleKind::Hourly, 0, ""};
    // The slot is a signed number, and times before 1970 must survive too.
    hourly.last_slot = -5;
    const std::vector<Job> jobs = {person_job(), agent_job, hourly};

    const auto text = write_jobs_json(jobs);
    ASSERT_TRUE(text);
    const auto read = json::from_text<std::vector<Job>>(*text);
    ASSERT_TRUE(read) << read.error().message();
    // Equal values show that nothing was lost; equal text below shows that writing the result
    // again changes no byte.
    EXPECT_EQ(*read, jobs);
    EXPECT_EQ(write_jobs_json(*read), *text);
    // The workflow stands between the prompt and the schedule.
    EXPECT_NE(text->find("\"prompt\": \"\",\n    \"workflow\": {\n      \"id\": \"wf-1\""),
              std::string::npos);
}

// The one-line form leaves out an absent workflow and writes null for an absent creator, as the
// indented one does.
TEST(JobsJson, TheCompactFormHasTheSameKeysAndNoSpaces) {
    const auto compact = write_job_json(person_job());
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->find("workflow"), std::string::npos);
    EXPECT_TRUE(compact->starts_with(R"({"id":"j1","name":"Nightly \"tests\"","space":"work","folder")"))
        << *compact;
    EXPECT_NE(compact->find(R"("created_by":null,"created_by_session":null,"last_slot":1700000000,)"),
              std::string::npos);
    EXPECT_EQ(json::from_text<Job>(*compact), person_job());
    // A compact list is the compact jobs joined by commas and nothing else.
    EXPECT_EQ(write_jobs_compact({person_job(), person_job()}), "[" + *compact + "," + *compact + "]");
}

TEST(JobsJson, AFolderThatIsNotUtf8IsNotWritten) {
    Job job = person_job();
    // The byte 0xff occurs nowhere in valid UTF-8.
    job.folder = std::string("/home/p/\xff");
    const auto text = write_jobs_json({job});
    ASSERT_FALSE(text);
    // The folder has a message of its own that speaks of a path; other texts fail with the JSON
    // writer's message.
    EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

// Values with the odd parts a text can hold, written by both writers.
std::vector<Job> odd_jobs() {
    Job plain = person_job();
    Job odd = person_job();
    // An empty id is written like other texts; the writers do not insist on one.
    odd.id.clear();
    odd.name = "Ünïcödé ✓ 🚀 \u2028 \"quoted\" back\\slash";
    odd.space = "tab\there\nnew line\r\b\f\x01\x1f\x7f";
    odd.folder = "/home/p/проект/日本";
    odd.model = "</script>";
    // The length is given because a string built from the bare literal would end at the NUL.
    odd.prompt = std::string("nul \0 inside", 13);
    odd.workflow = JobWorkflow{"wf \"1\"", "", "line\nbreak"};
    // An Every schedule has no use for `at`, so this text is dropped on writing and cannot come
    // back on reading.
    odd.schedule = {ScheduleKind::Every, 4294967295u, "ignored"};
    odd.allow = {"", "npm test", "é"};
    odd.created_by = "";
    odd.created_by_session = "t1@1700000000000";
    // The two ends of the signed 64-bit range, here and in the run's `at` below, catch a number
    // that goes through a double on the way.
    odd.last_slot = std::numeric_limits<std::int64_t>::min();
    odd.last_head = "";
    odd.runs.front().at = std::numeric_limits<std::int64_t>::max();
    odd.runs.front().tab = "claude-2";
    odd.runs.front().refused = 4294967295u;
    // A copy of the first run with its own time, status and empty tab, so the list has two entries
    // to separate.
    JobRun negative = odd.runs.front();
    negative.at = -1;
    negative.status = JobRunStatus::Failed;
    negative.detail = "";
    negative.tab.reset();
    odd.runs.push_back(negative);
    // Apart from the schedule, a job with nothing but its defaults. The blanks around the time
    // must be written as they are and not trimmed.
    Job empty;
    empty.schedule = {ScheduleKind::Once, 0, " 2026-11-14T08:00 "};
    Job weekdays = plain;
    weekdays.schedule = {ScheduleKind::Weekdays, 0, ""};
    weekdays.allow.clear();
    weekdays.runs.clear();
    // Set but empty, which is not the same as no workflow.
    weekdays.workflow = JobWorkflow{};
    Job hourly = plain;
    // Hourly uses neither the hours nor the time, so both are left out when written.
    hourly.schedule = {ScheduleKind::Hourly, 7, "07:00"};
    // The order matters to the tests: jobs[0] is the plain job and jobs[1] the odd one.
    return {plain, odd, empty, weekdays, hourly};
}

// Builds the list by way of JSON values, the slower route that the text writers are compared with.
// value() throws when job_value refuses a job, so the jobs passed in must be ones it accepts.
json::ordered_json values_of(const std::vector<Job>& jobs) {
    auto out = json::ordered_json::array();
    for (const Job& job : jobs) out.push_back(job_value(job).value());
    return out;
}

// The jobs are written in two ways, straight to text and through JSON values, and both must agree
// on each byte and on each refusal.
TEST(JobsJson, WrittenFormsMatchTheValueWriterByteForByte) {
    const std::vector<Job> jobs = odd_jobs();
    // No job, one job and several cover the brackets, a single entry and the commas between
    // entries.
    const std::vector<std::vector<Job>> lists = {{}, {jobs[1]}, jobs};
    for (const auto& list : lists) {
        const json::ordered_json values = values_of(list);
        EXPECT_EQ(write_jobs_json(list), json::write_pretty(values));
        EXPECT_EQ(write_jobs_compact(list), json::write_compact(values));
        // Squeezing the indented text must give exactly what the compact writer gives.
        EXPECT_EQ(compact_jobs_text(write_jobs_json(list).value()), write_jobs_compact(list));
        // Fields of another kind are not written, so the text is what must come back.
        const std::string text = write_jobs_json(list).value();
        const auto read = read_jobs_json(text);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(write_jobs_json(*read), text);
    }
    for (const Job& job : jobs) EXPECT_EQ(write_job_json(job), json::write_compact(job_value(job).value()));
    // Quotes after runs of backslashes, and the pretty form's own marks inside texts.
    Job slashes = jobs[0];
    // Written as JSON, this ends in two backslashes and a quote. The quote closes the text, since
    // the backslashes pair up; a check of the previous byte alone would take it as escaped and run
    // on past the end.
    slashes.name = "ends in \\";
    // Blanks, line breaks, brackets and colons inside a text are content and must stay when the
    // layout around them is removed.
    slashes.prompt = "\\\" , \n  : [ ] { } \\\\\"";
    slashes.allow = {"\\", " ", ""};
    EXPECT_EQ(compact_jobs_text(write_jobs_json({slashes, jobs[1]}).value()),
              json::write_compact(values_of({slashes, jobs[1]})));

    // A text that is not UTF-8 fails both the same way; the folder is named first.
    Job bad_name = jobs[0];
    // 0xc3 opens a two-byte character, and the second byte never comes.
    bad_name.name = "bad \xc3";
    Job bad_folder = jobs[0];
    bad_folder.folder = std::string("/home/\xff");
    // In the second list the bad name stands first, in an earlier job, and still the folder is the
    // one reported.
    const std::vector<std::vector<Job>> refused = {{bad_name}, {bad_name, bad_folder}};
    for (const auto& list : refused) {
        auto written = write_jobs_json(list);
        ASSERT_FALSE(written);
        // Only the list of two has the bad folder.
        const bool folder = list.size() > 1;
        // The branch for the name alone goes through values_of: the value can be built from such a
        // name, and it is write_pretty that refuses it.
        EXPECT_EQ(written.error().message(), folder ? "path contains invalid UTF-8 characters"
                                                    : json::write_pretty(values_of(list)).error().message());
        EXPECT_EQ(write_jobs_compact(list).error().message(), written.error().message());
    }
}

struct ReadCase {
    std::string name;
    std::string job;
    // Whether the text is accepted as a job.
    bool reads;
    // A refusal's text, with the place where reading stopped.
    std::string error = {};
};

// googletest finds this by its name and argument type and uses it to show the parameter; without
// it, a failing row would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Needs no state of its own; the two tables below, Texts and Refusals, both feed it.
class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

// Puts a row through up to three readers: the single job from text, the same job in a list by both
// list readers, and, for a pinned refusal, the job from a parsed value. All must agree on
// accepting or refusing.
TEST_P(ReadingRules, ReadOrRefuseTheWholeText) {
    const auto read = json::from_text<Job>(GetParam().job);
    // The message is chosen by the result, since asking a successful read for its error would be
    // undefined.
    ASSERT_EQ(read.has_value(), GetParam().reads) << (read ? "read" : read.error().message());
    // The file's own reader, streamed first, ends where the Node read does.
    const std::string file = "[" + GetParam().job + "]";
    // The job moves one column to the right inside the bracket, so these messages are compared
    // with each other and not with the row's text.
    const auto by_node = json::from_text<std::vector<Job>>(file);
    const auto by_file = read_jobs_json(file);
    ASSERT_EQ(by_file.has_value(), by_node.has_value());
    if (by_node)
        EXPECT_EQ(*by_file, *by_node);
    else
        EXPECT_EQ(by_file.error().message(), by_node.error().message());
    // Rows that read, and refusals given without a text, are done here.
    if (read || GetParam().error.empty()) return;
    EXPECT_EQ(read.error().message(), GetParam().error);
    // A parsed value gives the same text without a place; it cannot hold a
    // key twice.
    if (GetParam().error.starts_with("duplicate field")) return;
    const auto from_value = json::from_value<Job>(json::ordered_json::parse(GetParam().job));
    ASSERT_FALSE(from_value);
    EXPECT_TRUE(GetParam().error.starts_with(from_value.error().message())) << from_value.error().message();
}

// The members a job cannot do without, in the file's order and without braces; the other fields
// have defaults.
constexpr std::string_view kRequired =
    R"("name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"hourly"})";

// Extra members must bring their own leading comma, and an empty text gives the smallest valid
// job. Naming a key that is already in kRequired makes a duplicate.
std::string job_with(std::string_view members) {
    return "{" + std::string(kRequired) + std::string(members) + "}";
}

// Shows what passes and what does not. An unknown key is ignored, but the same unknown key twice
// is refused, also within a run, a workflow or a schedule. null stands for an absent creator, head
// or workflow, but not for `model`, which is a plain text. A run left running and a schedule of
// every 0 hours both read.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadingRules,
    ::testing::Values(
        ReadCase{"required keys only", job_with(""), true},
        ReadCase{"missing name", R"({"space":"s","folder":"/f","agent":"a","schedule":{"kind":"hourly"}})",
                 false},
        ReadCase{"missing schedule", R"({"name":"n","space":"s","folder":"/f","agent":"a"})", false},
        ReadCase{"missing agent", R"({"name":"n","space":"s","folder":"/f","schedule":{"kind":"hourly"}})",
                 false},
        ReadCase{"unknown key", job_with(R"(,"colour":{"x":[1]})"), true},
        ReadCase{"unknown key given twice", job_with(R"(,"colour":1,"colour":2)"), false},
        ReadCase{"unknown key twice in a run",
                 job_with(R"(,"runs":[{"id":"r1","at":1,"status":"quiet","detail":"","x":1,"x":1}])"), false},
        ReadCase{"unknown key twice in a workflow", job_with(R"(,"workflow":{"id":"w","x":1,"x":1})"), false},
        ReadCase{"unknown key in a run",
                 job_with(R"(,"runs":[{"id":"r1","at":1,"status":"quiet","detail":"","x":1}])"), true},
        ReadCase{"status as a word with null",
                 job_with(R"(,"runs":[{"id":"r1","at":1,"status":{"diff":null},"detail":""}])"), true},
        ReadCase{
            "at before kind",
            R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"at":"08:00","kind":"daily"}})",
            true},
        ReadCase{
            "every with an extra key",
            R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"every","hours":2,"at":1,"at":2}})",
            false},
        ReadCase{"schedule as an array",
                 R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":["every",3]})", true},
        ReadCase{"key given twice", job_with(R"(,"name":"m")"), false},
        ReadCase{"null optional texts", job_with(R"(,"created_by":null,"last_head":null,"workflow":null)"),
                 true},
        ReadCase{"null model", job_with(R"(,"model":null)"), false},
        ReadCase{"workflow without id", job_with(R"(,"workflow":{"name":"w"})"), false},
        ReadCase{"run with status paused",
                 job_with(R"(,"runs":[{"id":"r1","at":1,"status":"paused","detail":""}])"), false},
        ReadCase{"run left running",
                 job_with(R"(,"runs":[{"id":"r1","at":1,"status":"running","detail":""}])"), true},
        ReadCase{"run without detail", job_with(R"(,"runs":[{"id":"r1","at":1,"status":"quiet"}])"), false},
        ReadCase{"refused below zero",
                 job_with(R"(,"runs":[{"id":"r1","at":1,"status":"quiet","detail":"","refused":-1}])"),
                 false},
        ReadCase{
            "every 0 hours",
            R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"every","hours":0}})",
            true},
        ReadCase{
            "every -1 hours",
            R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"every","hours":-1}})",
            false},
        ReadCase{"every without hours",
                 R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"every"}})", false},
        ReadCase{"daily without at",
                 R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"daily"}})", false},
        ReadCase{"unknown kind",
                 R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"monthly"}})",
                 false},
        ReadCase{"hourly with a wrong at",
                 R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"hourly","at":5}})",
                 true}));

// Takes any JSON value as the run, not just an object. The run starts at column 88, after 87
// characters, which gives the columns below: the four characters of "r1" in quotes end at column
// 91.
std::string with_run(std::string_view run) { return job_with(R"(,"runs":[)" + std::string(run) + "]"); }
// Puts the schedule last, at column 62, so the lone 5 is reported there and the empty array one
// column later, at its closing bracket.
std::string with_schedule(std::string_view schedule) {
    return R"({"name":"n","space":"s","folder":"/f","agent":"a","schedule":)" + std::string(schedule) + "}";
}
// The messages list the words in this fixed order, so adding or moving a status changes the
// refusal text.
constexpr std::string_view kStatuses = "one of `running`, `waiting`, `diff`, `quiet`, `skipped`, `failed`";
// The order is also the numbering that the TOML reader accepts: 0 is hourly, 1 every, 2 daily.
constexpr std::string_view kKinds = "one of `hourly`, `every`, `daily`, `weekdays`, `once`";

// Pins the wording and the place. A column is where reading stopped: in the second `on`, 78
// characters of the job, 10 for the first pair and 5 up to the closing quote of the repeated key
// give 93. For an array that is too short, the length is the index of the first element without a
// default: five texts fill indexes 0 to 4, model, prompt and workflow are defaulted, and the
// schedule at index 8 is missing, so the message says 8.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ReadingRules,
    ::testing::Values(
        ReadCase{"empty object", "{}", false, "missing field `name` at line 1 column 2"},
        ReadCase{"no agent and no schedule", R"({"name":"n","space":"s","folder":"/f"})", false,
                 "missing field `agent` at line 1 column 38"},
        ReadCase{"job of five texts", R"(["j1","n","s","/f","a"])", false,
                 "invalid length 8, expected struct Job with 18 elements at line 1 column 23"},
        ReadCase{"run of two values", with_run(R"(["r1",5])"), false,
                 "invalid length 2, expected struct Run with 10 elements at line 1 column 95"},
        ReadCase{"empty workflow array", job_with(R"(,"workflow":[])"), false,
                 "invalid length 0, expected struct JobWorkflow with 3 elements at line 1 column 92"},
        ReadCase{"daily without its time", with_schedule(R"(["daily"])"), false,
                 "invalid length 0, expected struct variant Schedule::Daily with 1 element at line 1 "
                 "column 70"},
        ReadCase{"every with two numbers", with_schedule(R"(["every",3,4])"), false,
                 "invalid length 2, expected 1 element in sequence at line 1 column 74"},
        ReadCase{"refused below zero",
                 with_run(R"({"id":"r","at":1,"status":"quiet","detail":"","refused":-1})"), false,
                 "invalid value: integer `-1`, expected u32 at line 1 column 145"},
        ReadCase{"refused past 32 bits",
                 with_run(R"({"id":"r","at":1,"status":"quiet","detail":"","refused":4294967296})"), false,
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 153"},
        ReadCase{"refused with a fraction",
                 with_run(R"({"id":"r","at":1,"status":"quiet","detail":"","refused":3.0})"), false,
                 "invalid type: floating point `3.0`, expected u32 at line 1 column 146"},
        ReadCase{"null catchup", with_run(R"({"id":"r","at":1,"status":"quiet","detail":"","catchup":null})"),
                 false, "invalid type: null, expected a boolean at line 1 column 147"},
        ReadCase{"status done", with_run(R"({"id":"r","at":1,"status":"done","detail":""})"), false,
                 "unknown variant `done`, expected " + std::string(kStatuses) + " at line 1 column 119"},
        ReadCase{"run as a text", with_run(R"("r1")"), false,
                 "invalid type: string \"r1\", expected struct Run at line 1 column 91"},
        ReadCase{"on twice, equal", job_with(R"(,"on":true,"on":true)"), false,
                 "duplicate field `on` at line 1 column 93"},
        ReadCase{"workflow with only a name", job_with(R"(,"workflow":{"name":"w"})"), false,
                 "missing field `id` at line 1 column 102"},
        ReadCase{"kind in capitals", with_schedule(R"({"kind":"Daily","at":"08:00"})"), false,
                 "unknown variant `Daily`, expected " + std::string(kKinds) + " at line 1 column 76"},
        ReadCase{"kind as a number", with_schedule(R"({"kind":2,"at":"08:00"})"), false,
                 "invalid type: integer `2`, expected a string at line 1 column 70"},
        ReadCase{"kind twice", with_schedule(R"({"kind":"hourly","kind":"daily"})"), false,
                 "duplicate field `kind` at line 1 column 84"},
        ReadCase{"schedule without kind", with_schedule(R"({"at":"08:00"})"), false,
                 "missing field `kind` at line 1 column 75"},
        ReadCase{"empty schedule array", with_schedule("[]"), false,
                 "missing field `kind` at line 1 column 63"},
        ReadCase{"schedule as a number", with_schedule("5"), false,
                 "invalid type: integer `5`, expected internally tagged enum Schedule at line 1 column 62"},
        ReadCase{"daily at a number", with_schedule(R"({"kind":"daily","at":8})"), false,
                 "invalid type: integer `8`, expected a string at line 1 column 83"},
        ReadCase{"weekdays without at", with_schedule(R"({"kind":"weekdays"})"), false,
                 "missing field `at` at line 1 column 80"},
        ReadCase{"every -1", with_schedule(R"({"kind":"every","hours":-1})"), false,
                 "invalid value: integer `-1`, expected u32 at line 1 column 87"},
        ReadCase{"every 2.5", with_schedule(R"({"kind":"every","hours":2.5})"), false,
                 "invalid type: floating point `2.5`, expected u32 at line 1 column 88"},
        ReadCase{"hourly with a field", with_schedule(R"(["hourly","08:00"])"), false,
                 "invalid length 1, expected 0 elements in sequence at line 1 column 79"}));

// A schedule reads from an object in any key order or from an array with the kind first. A field
// that the kind does not use is dropped, even when it has the wrong type, as `at` is for every.
// Values are not judged here: 0 or 48 hours and the time "tomorrow" are kept as written.
TEST(JobsJson, AcceptedFormsOfTheSchedule) {
    const std::vector<std::pair<std::string, Schedule>> cases = {
        {R"({"kind":"hourly","at":"08:00"})", {ScheduleKind::Hourly, 0, ""}},
        {R"({"at":"08:00","kind":"daily"})", {ScheduleKind::Daily, 0, "08:00"}},
        {R"({"kind":"every","hours":0})", {ScheduleKind::Every, 0, ""}},
        {R"({"kind":"every","hours":48,"at":7})", {ScheduleKind::Every, 48, ""}},
        {R"({"kind":"every","hours":4294967295})", {ScheduleKind::Every, 4294967295u, ""}},
        {R"({"kind":"once","at":"tomorrow"})", {ScheduleKind::Once, 0, "tomorrow"}},
        {R"(["every",3])", {ScheduleKind::Every, 3, ""}},
        {R"(["weekdays","09:00"])", {ScheduleKind::Weekdays, 0, "09:00"}},
        {R"(["hourly"])", {ScheduleKind::Hourly, 0, ""}},
    };
    for (const auto& [text, expected] : cases) {
        const auto read = json::from_text<Schedule>(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message();
        EXPECT_EQ(*read, expected) << text;
        // The reader that starts from a parsed value must give the same schedule as the one that
        // starts from text.
        EXPECT_EQ(read_schedule_json(json::ordered_json::parse(text)), expected) << text;
    }
    // A parsed value no longer knows where it stood in the text, so this refusal ends without a
    // line and column.
    const auto refused = read_schedule_json(json::ordered_json::parse(R"(["daily"])"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid length 0, expected struct variant Schedule::Daily with 1 element");
}

TEST(JobsJson, RunEntriesReadAsWrittenAndAllOfThem) {
    // The status may also be an object whose single key is the word, with null as its value.
    const auto status = json::from_text<JobRun>(R"({"id":"r","at":1,"status":{"failed":null},"detail":"x"})");
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->status, JobRunStatus::Failed);

    Job job = person_job();
    job.runs.clear();
    // Sixty runs, to show that neither writing nor reading cuts a long history short.
    for (int i = 0; i < 60; ++i) {
        JobRun run;
        run.id = "r" + std::to_string(100 - i);
        // One hour apart and newest first, with ids falling from r100 to r41, so a changed order
        // would show.
        run.at = 1700000000 - i * 3600;
        // Goes round the six statuses, which relies on their numbers being 0 to 5.
        run.status = static_cast<JobRunStatus>(i % 6);
        run.detail = i % 2 ? "needs you: a question" : "3 files · 12 lines";
        // Each third run has no tab. The flags below follow other steps, so they come in many
        // combinations and a mix-up of two of them does not go unseen.
        if (i % 3) run.tab = "claude-" + std::to_string(i);
        run.catchup = i % 4 == 0;
        run.archived = i % 5 == 0;
        run.interactive = i % 7 == 0;
        run.refused = static_cast<std::uint32_t>(i);
        job.runs.push_back(run);
    }
    const auto text = write_jobs_json({job});
    ASSERT_TRUE(text);
    const auto read = json::from_text<std::vector<Job>>(*text);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().runs.size(), 60u);
    EXPECT_EQ(read->front(), job);

    // Cut inside the last run entry: the reader's end-of-input text.
    const std::string cut = text->substr(0, text->rfind("\"refused\""));
    const auto short_read = json::from_text<std::vector<Job>>(cut);
    ASSERT_FALSE(short_read);
    // Only the beginning is compared; the rest of the message depends on where the text was cut.
    EXPECT_TRUE(short_read.error().message().starts_with("EOF while parsing"))
        << short_read.error().message();
}

// The keys stand in another order than the writer's, and the optional ones are missing. Neither
// may matter.
TEST(JobsJson, MissingKeysTakeTheirDefaults) {
    const auto read = json::from_text<std::vector<Job>>(
        R"([{"schedule":{"at":"10:00","kind":"weekdays"},"agent":"a","folder":"/f","space":"s","name":"n",
            "runs":[{"detail":"d","status":"skipped","at":-1,"id":"r1","tab":null}]}])");
    ASSERT_TRUE(read) << read.error().message();
    // Built from a default Job, so what the reader fills in for a missing key has to match the
    // defaults of the struct itself.
    Job expected;
    expected.name = "n";
    expected.space = "s";
    expected.folder = "/f";
    expected.agent = "a";
    expected.schedule = {ScheduleKind::Weekdays, 0, "10:00"};
    JobRun run;
    run.id = "r1";
    run.at = -1;
    run.status = JobRunStatus::Skipped;
    run.detail = "d";
    expected.runs.push_back(run);
    EXPECT_EQ(*read, std::vector<Job>{expected});
    // An hourly schedule that also carries `at` reads as hourly.
    EXPECT_EQ(json::from_text<Schedule>(R"({"kind":"hourly","at":"09:00"})"),
              (Schedule{ScheduleKind::Hourly, 0, ""}));
    // The file is a bare list; an object around it is refused and not searched for jobs.
    EXPECT_FALSE(json::from_text<std::vector<Job>>(R"({"jobs":[]})"));
}

// Only the field that belongs to the kind is written: the hourly "x" disappears, and every has
// hours but no `at`.
TEST(ScheduleToml, KindThenItsField) {
    const std::vector<std::pair<Schedule, std::string>> cases = {
        {{ScheduleKind::Daily, 0, "09:00"}, "[schedule]\nkind = \"daily\"\nat = \"09:00\"\n"},
        {{ScheduleKind::Every, 3, ""}, "[schedule]\nkind = \"every\"\nhours = 3\n"},
        {{ScheduleKind::Hourly, 0, "x"}, "[schedule]\nkind = \"hourly\"\n"},
        {{ScheduleKind::Once, 0, "2026-01-02T03:04"},
         "[schedule]\nkind = \"once\"\nat = \"2026-01-02T03:04\"\n"},
    };
    for (const auto& [schedule, expected] : cases) {
        toml::Value::Table record;
        // Adds the schedule to the record it is given, which is what puts the [schedule] heading
        // in the result.
        write_schedule_toml(schedule, record);
        EXPECT_EQ(toml::write_record(record, toml::Layout::OneLine), expected);
    }
}

// The `schedule` of a shared schedule file, read back: a schedule or the
// refusal with its line and column.
std::string read_toml(const std::string& text) {
    ::toml::table parsed;
    // The leading :: names the TOML library, which reports bad text by throwing; plain toml here
    // is the project's own namespace.
    try {
        parsed = ::toml::parse(text);
    } catch (const ::toml::parse_error&) {
        // Returned as an ordinary result, so a table row can expect it like a refusal.
        return "not TOML";
    }
    // Points into parsed, which therefore has to stay alive until the schedule has been read.
    const ::toml::node* node = parsed.get("schedule");
    if (!node) return "no schedule";
    const auto read = read_schedule_toml(*node);
    if (!read) return fmt::format("{} at {}:{}", read.error().text, read.error().line, read.error().column);
    toml::Value::Table record;
    // Writing the result back turns the different accepted spellings into one form, so the table
    // can compare texts.
    write_schedule_toml(*read, record);
    auto written = toml::write_record(record, toml::Layout::OneLine);
    return written ? *written : "not written";
}

// The kind may be a word or a number from 0 to 4; 5 and -1 are refused with different messages.
// The position is where the offending value begins: in `kind = 5` on the second line that is 2:8.
// A missing field has no value to point at, so the place is that of the schedule itself, 1:1 for a
// [schedule] table and 1:12 for an array. A wrong `at` beside hourly is ignored, as in JSON.
TEST(ScheduleToml, ReadsTablesArraysAndKindNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[schedule]\nkind = 2\nat = \"08:00\"\n", "[schedule]\nkind = \"daily\"\nat = \"08:00\"\n"},
        {"[schedule]\nat = \"09:00\"\nkind = \"weekdays\"\nhours = 3\n",
         "[schedule]\nkind = \"weekdays\"\nat = \"09:00\"\n"},
        {"schedule = { kind = 1, hours = 4294967295 }\n",
         "[schedule]\nkind = \"every\"\nhours = 4294967295\n"},
        {"schedule = [\"once\", \"2026-11-14T08:00\"]\n",
         "[schedule]\nkind = \"once\"\nat = \"2026-11-14T08:00\"\n"},
        {"schedule = [0]\n", "[schedule]\nkind = \"hourly\"\n"},
        {"[schedule]\nkind = \"hourly\"\nat = 08:00:00\n", "[schedule]\nkind = \"hourly\"\n"},
        {"[schedule]\nkind = 5\nat = \"08:00\"\n",
         "invalid value: integer `5`, expected variant index 0 <= i < 5 at 2:8"},
        {"[schedule]\nkind = -1\n", "invalid type: integer `-1`, expected variant identifier at 2:8"},
        {"[schedule]\nkind = \"Daily\"\n",
         "unknown variant `Daily`, expected one of `hourly`, `every`, `daily`, `weekdays`, `once` at 2:8"},
        // A time without seconds is no TOML at all; with them it is no text.
        {"[schedule]\nkind = \"daily\"\nat = 08:00\n", "not TOML"},
        {"[schedule]\nkind = \"daily\"\nat = 08:00:00\n",
         "invalid type: time `08:00:00`, expected a string at 3:6"},
        {"[schedule]\nkind = \"once\"\nat = 2026-11-14T08:00:00\n",
         "invalid type: datetime `2026-11-14T08:00:00`, expected a string at 3:6"},
        {"[schedule]\nkind = \"every\"\nhours = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32 at 3:9"},
        {"[schedule]\nkind = \"every\"\nhours = -1\n", "invalid value: integer `-1`, expected u32 at 3:9"},
        {"[schedule]\nkind = \"every\"\nhours = 2.5\n",
         "invalid type: floating point `2.5`, expected u32 at 3:9"},
        {"[schedule]\nkind = \"every\"\n", "missing field `hours` at 1:1"},
        {"[schedule]\nat = \"08:00\"\n", "missing field `kind` at 1:1"},
        {"schedule = [\"daily\"]\n",
         "invalid length 0, expected struct variant Schedule::Daily with 1 element at 1:12"},
        {"schedule = [\"daily\", \"08:00\", 1]\n",
         "invalid length 2, expected 1 element in sequence at 1:12"},
        {"schedule = []\n", "missing field `kind` at 1:12"},
        {"schedule = \"daily\"\n",
         "invalid type: string \"daily\", expected internally tagged enum Schedule at 1:12"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_toml(text), expected) << text;
}

}  // namespace
}  // namespace trelvin::app::schedules
