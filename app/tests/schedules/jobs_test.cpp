// Scheduled jobs in their written forms and read back by the reading rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedules/jobs.hpp"
#include "toml/render.hpp"

namespace trelvin::app::schedules {
namespace {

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
    EXPECT_EQ(write_jobs_json({}), "[]");
    Job bare = person_job();
    bare.allow.clear();
    bare.runs.clear();
    auto text = write_jobs_json({bare});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"allow\": [],"), std::string::npos) << *text;
    EXPECT_NE(text->find("\"runs\": []"), std::string::npos) << *text;
}

TEST(JobsJson, EveryFieldSurvivesARoundTripByteForByte) {
    Job agent_job = person_job();
    agent_job.id = "j2";
    agent_job.prompt.clear();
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
    agent_job.runs.front().refused = 4294967295u;
    Job hourly = person_job();
    hourly.schedule = {ScheduleKind::Hourly, 0, ""};
    hourly.last_slot = -5;
    const std::vector<Job> jobs = {person_job(), agent_job, hourly};

    const auto text = write_jobs_json(jobs);
    ASSERT_TRUE(text);
    const auto read = json::from_text<std::vector<Job>>(*text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, jobs);
    EXPECT_EQ(write_jobs_json(*read), *text);
    // The workflow stands between the prompt and the schedule.
    EXPECT_NE(text->find("\"prompt\": \"\",\n    \"workflow\": {\n      \"id\": \"wf-1\""),
              std::string::npos);
}

TEST(JobsJson, TheCompactFormHasTheSameKeysAndNoSpaces) {
    const auto compact = write_job_json(person_job());
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->find("workflow"), std::string::npos);
    EXPECT_TRUE(compact->starts_with(R"({"id":"j1","name":"Nightly \"tests\"","space":"work","folder")"))
        << *compact;
    EXPECT_NE(compact->find(R"("created_by":null,"created_by_session":null,"last_slot":1700000000,)"),
              std::string::npos);
    EXPECT_EQ(json::from_text<Job>(*compact), person_job());
    EXPECT_EQ(write_jobs_compact({person_job(), person_job()}), "[" + *compact + "," + *compact + "]");
}

TEST(JobsJson, AFolderThatIsNotUtf8IsNotWritten) {
    Job job = person_job();
    job.folder = std::string("/home/p/\xff");
    const auto text = write_jobs_json({job});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

struct ReadCase {
    std::string name;
    std::string job;  // members after the required ones
    bool reads;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, ReadOrRefuseTheWholeText) {
    const auto read = json::from_text<std::vector<Job>>("[" + GetParam().job + "]");
    EXPECT_EQ(read.has_value(), GetParam().reads) << (read ? "read" : read.error().message());
}

constexpr std::string_view kRequired =
    R"("name":"n","space":"s","folder":"/f","agent":"a","schedule":{"kind":"hourly"})";

std::string job_with(std::string_view members) {
    return "{" + std::string(kRequired) + std::string(members) + "}";
}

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

TEST(JobsJson, MissingKeysTakeTheirDefaults) {
    const auto read = json::from_text<std::vector<Job>>(
        R"([{"schedule":{"at":"10:00","kind":"weekdays"},"agent":"a","folder":"/f","space":"s","name":"n",
            "runs":[{"detail":"d","status":"skipped","at":-1,"id":"r1","tab":null}]}])");
    ASSERT_TRUE(read) << read.error().message();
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
    EXPECT_FALSE(json::from_text<std::vector<Job>>(R"({"jobs":[]})"));
}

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
        write_schedule_toml(schedule, record);
        EXPECT_EQ(toml::write_record(record, toml::Layout::OneLine), expected);
    }
}

}  // namespace
}  // namespace trelvin::app::schedules
