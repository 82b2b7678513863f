// The event bus without a display: C++ listeners and delivery to the
// windows on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ipc/events.hpp"
#include "ipc/main_thread.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;

// Emitting has two paths: C++ listeners run inside the emit call on the emitter's thread, while
// window deliveries are posted through `main_` to the loop's thread.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        loop_.run([this] { bus_.attach_windows(&sink_); });
    }
    void TearDown() override {
        // `sink_` is declared last and so destroyed first, while the loop still runs; detaching on
        // the loop's thread keeps the bus from using it after that.
        loop_.run([this] { bus_.attach_windows(nullptr); });
    }

    testing::LoopThread loop_;
    MainThread main_{loop_.context()};
    EventBus bus_{main_};
    testing::RecordingSink sink_;
};

TEST_F(Events, ListenersHearEveryEventOfTheirNameWhateverItsTarget) {
    std::vector<std::string> heard;
    const auto first =
        bus_.listen("tick", [&](const ordered_json& p) { heard.push_back("first " + p.dump()); });
    bus_.listen("tick", [&](const ordered_json& p) { heard.push_back("second " + p.dump()); });
    bus_.listen("other", [&](const ordered_json&) { heard.push_back("other"); });

    // Each emit has called its listeners by the time it returns, in the order they were
    // registered, so a plain vector can record them. The event for `office` is heard as well, and
    // after the unlisten only the second listener is left.
    bus_.emit_all("tick", 1);
    bus_.emit_to("office", "tick", 2);
    bus_.unlisten(first);
    bus_.emit_all("tick", 3);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "first 2", "second 2", "second 3"}));
}

// A page's answer to the backend goes to the empty label: the C++
// listeners hear it, with the page that spoke, and no window is handed it.
TEST_F(Events, AnEventForTheBackendOnlyReachesNoWindow) {
    std::vector<std::string> heard;
    bus_.listen_sourced("answer", [&](const ordered_json& p, std::optional<std::string_view> source) {
        heard.push_back(p.dump() + " from " + std::string(source.value_or("?")));
    });
    bus_.emit_to("", "answer", {{"id", 1}}, "main");
    // Acts as a marker: deliveries keep their order, so had the answer been handed to a window, it
    // would sit ahead of this tick.
    bus_.emit_to("office", "tick", 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"{\"id\":1} from main"}));
    const auto delivered = sink_.wait_for(1);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(delivered->size(), 1u);
    EXPECT_EQ(delivered->front().event, "tick");
}

TEST_F(Events, AFailingListenerDoesNotKeepTheEventFromTheOthers) {
    int heard = 0;
    // Registered first, so it throws before the second listener has had its turn; the bus has to
    // catch the exception and go on.
    bus_.listen("e", [](const ordered_json&) { throw std::runtime_error("broken"); });
    bus_.listen("e", [&](const ordered_json&) { ++heard; });
    bus_.emit_all("e", nullptr);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(sink_.wait_for(1));
}

TEST_F(Events, WindowsGetEachThreadsEventsOnTheMainThreadInOrder) {
    // Makes 4 × 200 = 800 deliveries. Even numbers go to every window and odd ones to `main`, so
    // both ways of emitting must share one order.
    constexpr int threads = 4, per_thread = 200;
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t)
        emitters.emplace_back([this, t] {
            for (int i = 0; i < per_thread; ++i)
                if (i % 2 == 0)
                    bus_.emit_all("n", {{"thread", t}, {"i", i}});
                else
                    bus_.emit_to("main", "n", {{"thread", t}, {"i", i}});
        });
    for (auto& e : emitters) e.join();
    auto got = sink_.wait_for(threads * per_thread);
    ASSERT_TRUE(got);
    std::vector<int> next(threads, 0);
    for (const auto& d : *got) {
        EXPECT_EQ(d.thread, loop_.id());
        const int t = d.payload.at("thread"), i = d.payload.at("i");
        // Order is promised only within a thread: each has its own counter, and the threads may
        // interleave in any way.
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(d.target, i % 2 == 0 ? "*" : "main");
    }
}

TEST_F(Events, NothingReachesWindowsOnceTheyAreDetached) {
    std::atomic<int> heard{0};
    bus_.listen("late", [&](const ordered_json&) { ++heard; });
    loop_.run([this] { bus_.attach_windows(nullptr); });
    bus_.emit_all("late", 1);
    bus_.emit_all("marker", 2);
    loop_.run([] {});  // what was posted before has run
    // Listeners do not depend on windows: the event was heard though none was attached.
    EXPECT_EQ(heard, 1);
    loop_.run([this] { bus_.attach_windows(&sink_); });
    bus_.emit_all("after", 3);
    auto got = sink_.wait_for(1);
    ASSERT_TRUE(got);
    // Events emitted while detached are dropped, not saved up: neither `late` nor `marker` turns
    // up after the sink is attached again.
    EXPECT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().event, "after");
}

}  // namespace
}  // namespace trelvin::desktop
