// The application's events reach every window through the desktop's bus.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/app_events.hpp"
#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "sessions/agent_events.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

// The one-hour interval keeps the timer out of the test: the deltas `a` and `b` are held back and
// joined, and `Done` pushes them out as one `ab` ahead of itself. Three sends therefore make two
// events.
TEST(AppEvents, AgentEventsReachEveryWindowInTheOrderMade) {
    testing::LoopThread loop;
    async::Runtime runtime(1, 1);
    AppHandle app(runtime, loop.context());
    testing::RecordingSink sink;
    // The sink is attached, and later detached, through the loop's thread. It is declared after
    // `app` and so destroyed before it, which is why the bus has to let go of it at the end.
    loop.run([&] { app.events().attach_windows(&sink); });

    auto events = std::make_shared<app::sessions::AgentEvents>(runtime, std::make_shared<AppEvents>(app),
                                                               std::chrono::hours(1));
    events->send_agent_event("s1", app::sessions::agent_event::TextDelta{"a"});
    events->send_agent_event("s1", app::sessions::agent_event::TextDelta{"b"});
    events->send_agent_event("s1", app::sessions::agent_event::Done{"ab"});
    auto got = sink.wait_for(2);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(got->at(0).target, "*");
    EXPECT_EQ(got->at(0).event, "agent-event");
    EXPECT_EQ(got->at(0).payload.dump(), R"({"session":"s1","kind":"text_delta","text":"ab"})");
    EXPECT_EQ(got->at(1).payload.dump(), R"({"session":"s1","kind":"done","text":"ab"})");
    loop.run([&] { app.events().attach_windows(nullptr); });
}

using app::schedules::Job;
using app::schedules::JobRun;

// `n` keeps id and name distinct: 1 gives `j1700000000001` and `Nightly checks 1`. Only the first
// of the five runs has a `tab`, so one job covers that optional field both set and unset.
Job plain_job(int n) {
    Job job;
    job.id = fmt::format("j{}", 1'700'000'000'000 + n);
    job.name = fmt::format("Nightly checks {}", n);
    job.space = "app";
    job.folder = "/home/p/app";
    job.agent = "claude";
    job.prompt = "Run the tests";
    job.schedule = {app::schedules::ScheduleKind::Daily, 0, "09:00"};
    job.on = true;
    job.allow = {"npm test"};
    for (int r = 0; r < 5; ++r) {
        JobRun run;
        run.id = fmt::format("r{}", r);
        run.at = 1'700'000'000 + r;
        run.status = app::schedules::JobRunStatus::Diff;
        run.detail = "3 files changed";
        if (r == 0) run.tab = "claude-2";
        job.runs.push_back(std::move(run));
    }
    return job;
}

// Holds what is awkward to write as JSON: quotes, backslashes, control characters, U+2028, letters
// outside ASCII, and the limits of 32-bit unsigned and 64-bit signed integers.
Job unicode_job() {
    Job job = plain_job(0);
    job.name = "Ünïcödé ✓ 🚀 \u2028 \"quoted\" back\\slash";
    job.space = "tab\there\nnew line\r\b\f\x01\x1f\x7f";
    job.folder = "/home/p/проект/日本";
    job.model = "</script>";
    // The length is explicit because the constructor would otherwise stop at the first NUL. The
    // literal has 12 characters, so 13 takes in its terminator and the prompt ends in a second
    // NUL.
    job.prompt = std::string("nul \0 inside", 13);
    job.workflow = app::schedules::JobWorkflow{"wf \"1\"", "", "line\nbreak"};
    job.schedule = {app::schedules::ScheduleKind::Every, 4294967295u, ""};
    job.created_by = "";
    job.created_by_session = "t1@1700000000000";
    job.last_slot = std::numeric_limits<std::int64_t>::min();
    job.runs.front().refused = 4294967295u;
    return job;
}

// What the event carried when it was a value: every job's value, written
// by the bus.
std::string value_text(const std::vector<Job>& jobs) {
    // Starts as an array so that an empty list is written as `[]` and not as `null`.
    auto values = json::ordered_json::array();
    for (const Job& job : jobs) values.push_back(app::schedules::job_value(job).value());
    return event_payload_text(values);
}

// The text the windows get is held byte for byte against the one written from values, for an empty
// list, an awkward job, a mixture and 300 jobs. The listener gets a parsed payload, so that one is
// written out again before it is compared.
TEST(AppEvents, SchedulesReachWindowsAndListenersAsTheValueFormWrote) {
    std::vector<Job> many;
    for (int n = 0; n < 300; ++n) many.push_back(plain_job(n));
    const std::vector<std::vector<Job>> lists = {{}, {unicode_job()}, {plain_job(1), unicode_job()}, many};

    testing::LoopThread loop;
    async::Runtime runtime(1, 1);
    AppHandle app(runtime, loop.context());
    testing::RecordingSink sink;
    loop.run([&] { app.events().attach_windows(&sink); });
    std::vector<json::ordered_json> heard;
    app.events().listen(std::string(app::schedules::kSchedulesEvent),
                        [&](const json::ordered_json& payload) { heard.push_back(payload); });
    AppEvents events(app);
    // Between events sent as values, in the order sent.
    for (const auto& jobs : lists) {
        // Each list takes three places in the sink, so list 2 has its schedules event at index 3 *
        // 2 + 1 = 7. If it overtook the value events around it, it would land at another index.
        events.emit("before", {{"n", jobs.size()}});
        app::schedules::emit_schedules_changed(events, jobs);
        events.emit("after", {{"n", jobs.size()}});
    }
    auto got = sink.wait_for(3 * lists.size());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3 * lists.size());
    ASSERT_EQ(heard.size(), lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string expected = value_text(lists[i]);
        EXPECT_EQ(got->at(3 * i).event, "before");
        const auto& sent = got->at(3 * i + 1);
        EXPECT_EQ(sent.event, app::schedules::kSchedulesEvent);
        EXPECT_EQ(sent.target, "*");
        EXPECT_EQ(sent.text, expected);
        EXPECT_EQ(got->at(3 * i + 2).event, "after");
        EXPECT_EQ(event_payload_text(heard[i]), expected);
    }
    loop.run([&] { app.events().attach_windows(nullptr); });
}

TEST(AppEvents, ASaveSendsTheWindowsTheSavedJobsAsTheValueFormWrote) {
    testing::TestHome home;
    std::filesystem::create_directories(paths::config_dir());
    std::vector<Job> many;
    for (int n = 0; n < 300; ++n) many.push_back(plain_job(n));
    const std::vector<std::vector<Job>> lists = {{}, {unicode_job(), plain_job(1)}, many};

    testing::LoopThread loop;
    async::Runtime runtime(1, 1);
    AppHandle app(runtime, loop.context());
    testing::RecordingSink sink;
    loop.run([&] { app.events().attach_windows(&sink); });
    AppEvents events(app);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), lists[i]));
        // With an empty file the edit adds a job; otherwise it keeps the last job's id and
        // replaces that one. The stored counts are thus 1, 2 and 300, as the `max` below expects.
        Job edit = lists[i].empty() ? plain_job(0) : lists[i].back();
        edit.folder = home.home();
        edit.prompt = "Check the build ✓";
        auto saved = app::schedules::upsert_schedule(&events, edit, std::nullopt);
        ASSERT_TRUE(saved) << saved.error();
        auto got = sink.wait_for(i + 1);
        ASSERT_TRUE(got);
        // The total goes up by one per round: writing the file directly sends nothing, and a save
        // sends exactly one event.
        ASSERT_EQ(got->size(), i + 1);
        EXPECT_EQ(got->back().event, app::schedules::kSchedulesEvent);
        // The event is compared with what was stored, so anything the save itself changes in a job
        // is part of both sides.
        const auto stored = app::schedules::load_jobs();
        EXPECT_EQ(stored.size(), std::max<std::size_t>(lists[i].size(), 1));
        EXPECT_EQ(got->back().text, value_text(stored));
    }
    loop.run([&] { app.events().attach_windows(nullptr); });
}

TEST(AppEvents, TextThatIsNotJsonReachesNoListener) {
    testing::LoopThread loop;
    async::Runtime runtime(1, 1);
    AppHandle app(runtime, loop.context());
    int heard = 0;
    app.events().listen("schedules", [&](const json::ordered_json&) { ++heard; });
    // JSON that breaks off is dropped before the listener, and the next text still arrives.
    // `heard` is read without waiting, so listeners must have run by the time `emit_all_text`
    // returns.
    app.events().emit_all_text("schedules", "[1,");
    app.events().emit_all_text("schedules", "[1]");
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace trelvin::desktop
