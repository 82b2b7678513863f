/*
 * Checks that notices are kept once per key, up to a fixed number, and passed on to a listener.
 */
#include "util/notices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace trelvin::util {
namespace {

// Notices are shared by the whole process, so they are cleared on both sides of a test.
class Notices : public ::testing::Test {
protected:
    void SetUp() override { clear_person_notices(); }
    void TearDown() override { clear_person_notices(); }
};

TEST_F(Notices, EachKeyIsSaidOnceAndTheListenerHearsOnlyNewOnes) {
    EXPECT_TRUE(tell_person("a", "first", "/x/tabs.json"));
    std::vector<std::string> heard;
    set_notice_listener([&](const Notice& n) { heard.push_back(n.key); });
    // A repeated key returns false and leaves the first text in place, as the list below shows.
    EXPECT_FALSE(tell_person("a", "again"));
    EXPECT_TRUE(tell_person("b", "second"));

    auto all = person_notices();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "first");
    EXPECT_EQ(all[0].path, "/x/tabs.json");
    EXPECT_EQ(all[1].key, "b");
    EXPECT_EQ(heard, std::vector<std::string>{"b"});
}

TEST_F(Notices, ARunKeepsABoundedNumberFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The keys never collide: thread 3 at step 5 uses 3005. That makes 800 different
            // notices, more than are kept.
            for (int i = 0; i < 100; ++i) tell_person(std::to_string(t * 1000 + i), "x");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(person_notices().size(), kMaxNotices);
}

TEST_F(Notices, AListenerMayTellAnotherNotice) {
    // The listener runs outside the lock, so a listener that records a
    // follow-up cannot deadlock.
    set_notice_listener([](const Notice& n) {
        // Telling "inner" may call this listener again; the key test ends the chain there.
        if (n.key == "outer") tell_person("inner", "from the listener");
    });
    tell_person("outer", "x");
    EXPECT_EQ(person_notices().size(), 2u);
}

}  // namespace
}  // namespace trelvin::util
