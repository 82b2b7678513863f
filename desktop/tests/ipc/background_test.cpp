// Background-job events: ids, the running and final events, and the slot
// the handle comes from.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/background.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"

namespace trelvin::desktop {
namespace {

using std::chrono::steady_clock;

// The clock lambda captures `now` by reference, so changing the variable moves the job's time
// without any waiting. The job must therefore be declared after both `sent` and `now`.
TEST(BackgroundJobs, AFailingJobSendsRunningThenFailedWithItsDuration) {
    std::vector<calls::BackgroundJob> sent;
    auto now = steady_clock::time_point(std::chrono::hours(1));
    BackgroundJobRun job(
        "Installing Gemini CLI", [&](calls::BackgroundJob j) { sent.push_back(std::move(j)); },
        [&] { return now; });
    // The constructor itself sends the running event, so one is there before any call on the job.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(calls::background_job_json(sent[0]).dump(),
              R"({"id":)" + std::to_string(job.id()) +
                  R"(,"label":"Installing Gemini CLI","state":"running","ms":null,"error":null})");
    // This is 1500.999 ms, and the event below says 1500: the duration is cut to whole
    // milliseconds, not rounded up to 1501.
    now += std::chrono::microseconds(1'500'999);
    job.failed("npm exited with status 1");
    job.done();  // a job ends once
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        calls::background_job_json(sent[1]).dump(),
        R"({"id":)" + std::to_string(job.id()) +
            R"(,"label":"Installing Gemini CLI","state":"failed","ms":1500,"error":"npm exited with status 1"})");
}

// Its work stopped under it (the coroutine that ran it was let go): the
// list must not keep it running for ever.
TEST(BackgroundJobs, AJobDroppedBeforeItEndsIsReportedStoppedAndAnEndedOneIsNotReportedAgain) {
    std::vector<calls::BackgroundJob> sent;
    auto record = [&](calls::BackgroundJob j) { sent.push_back(std::move(j)); };
    { BackgroundJobRun dropped("Workflow w: make check", record); }
    // The closing brace destroyed the job, and its destructor sent the second event, with the id
    // the running one had.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].state, "stopped");
    EXPECT_EQ(sent[1].id, sent[0].id);
    {
        BackgroundJobRun ended("y", record);
        ended.done();
    }
    // Two events from the dropped job plus running and done from this one. A fifth would mean the
    // destructor reported again after done().
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].state, "done");
}

// A job made with a stop token says so, and stop_background_job fires its
// token only while it runs; a job without one cannot be stopped.
TEST(BackgroundJobs, OnlyAStoppableJobThatStillRunsCanBeStopped) {
    std::vector<calls::BackgroundJob> sent;
    auto record = [&](calls::BackgroundJob j) { sent.push_back(std::move(j)); };
    auto stop = std::make_shared<CancelToken>();
    calls::BackgroundJobRun job("Checking ada: make", record, stop);
    BackgroundJobRun plain("Fetching main from origin", record);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        calls::background_job_json(sent[0]).dump(),
        R"({"id":)" + std::to_string(job.id()) +
            R"(,"label":"Checking ada: make","state":"running","ms":null,"error":null,"stoppable":true})");
    // Without a token the key is left out altogether, not written as false, so a reader has to
    // treat a missing key as not stoppable.
    EXPECT_FALSE(calls::background_job_json(sent[1]).contains("stoppable"));

    EXPECT_FALSE(calls::stop_background_job(plain.id()));
    EXPECT_FALSE(calls::stop_background_job(job.id() + 1000));
    // Checked before the successful stop, because a cancelled token could no longer show that one
    // of the two refused calls had fired it.
    EXPECT_FALSE(stop->is_cancelled());
    EXPECT_TRUE(calls::stop_background_job(job.id()));
    EXPECT_TRUE(stop->is_cancelled());
    job.stopped();
    // Two running events and one stopped: firing the token and the job's own report make a single
    // event between them.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].state, "stopped");
    EXPECT_TRUE(sent[2].ms.has_value());
    // Ended, it is no longer there to stop.
    EXPECT_FALSE(calls::stop_background_job(job.id()));
}

TEST(BackgroundJobs, IdsIncreaseByOneWhoeverRunsTheJob) {
    auto ignore = [](calls::BackgroundJob) {};
    BackgroundJobRun a("a", ignore);
    // An id can be taken without making a job, from the same counter. If a has n, this is n + 1
    // and b gets n + 2. The checks are relative because other tests in the process take ids too.
    const auto from_elsewhere = calls::next_background_job_id();
    BackgroundJobRun b("b", ignore);
    EXPECT_EQ(from_elsewhere, a.id() + 1);
    EXPECT_EQ(b.id(), a.id() + 2);
}

TEST(BackgroundJobs, ABackwardsClockCountsAsNoTime) {
    std::vector<calls::BackgroundJob> sent;
    auto now = steady_clock::time_point(std::chrono::hours(1));
    BackgroundJobRun job(
        "x", [&](calls::BackgroundJob j) { sent.push_back(std::move(j)); }, [&] { return now; });
    // The job now ends five seconds before it began; the duration is held at 0 rather than turning
    // negative or wrapping to a huge count.
    now -= std::chrono::seconds(5);
    job.done();
    EXPECT_EQ(sent.back().ms, 0u);
    EXPECT_EQ(sent.back().state, "done");
}

TEST(BackgroundJobs, EventsGoToEveryWindowOnceTheSlotHoldsTheHandle) {
    testing::LoopThread loop;
    async::Runtime runtime(1, 1);
    AppHandle app(runtime, loop.context());
    testing::RecordingSink sink;
    loop.run([&] { app.events().attach_windows(&sink); });
    int heard = 0;
    app.events().listen("background", [&](const json::ordered_json&) { ++heard; });

    AppHandleSlot slot;
    // The slot is still empty, so this event is dropped and not queued: later the sink holds only
    // id 8 and `heard` ends at 1.
    emit_background(
        slot,
        {.id = 7, .label = "before setup", .state = "running", .ms = std::nullopt, .error = std::nullopt});
    EXPECT_EQ(heard, 0);
    ASSERT_TRUE(slot.set(app));
    // A filled slot refuses a second handle. The sink and the listener belong to `app`, so event 8
    // reaching both shows that the first handle stayed.
    EXPECT_FALSE(slot.set(AppHandle(runtime, loop.context())));
    emit_background(slot,
                    {.id = 8, .label = "Fetching origin", .state = "done", .ms = 20, .error = std::nullopt});
    auto got = sink.wait_for(1);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().target, "*");
    EXPECT_EQ(got->front().event, "background");
    EXPECT_EQ(got->front().payload.dump(),
              R"({"id":8,"label":"Fetching origin","state":"done","ms":20,"error":null})");
    EXPECT_EQ(heard, 1);
    // The sink is destroyed before the handle and the loop, so the bus has to let go of its
    // pointer first.
    loop.run([&] { app.events().attach_windows(nullptr); });
}

}  // namespace
}  // namespace trelvin::desktop
