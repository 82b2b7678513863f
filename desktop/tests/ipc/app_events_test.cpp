// The application's events reach every window through the desktop's bus.
#include <gtest/gtest.h>

#include <memory>

#include "async/runtime.hpp"
#include "ipc/app_events.hpp"
#include "sessions/agent_events.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"

namespace trelvin::desktop {
namespace {

TEST(AppEvents, AgentEventsReachEveryWindowInTheOrderMade) {
    testing::LoopThread loop;
    async::Runtime runtime(1, 1);
    AppHandle app(runtime, loop.context());
    testing::RecordingSink sink;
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

}  // namespace
}  // namespace trelvin::desktop
