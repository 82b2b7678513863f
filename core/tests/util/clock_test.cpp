/*
 * Checks that the clock functions follow the system by default and a TestClock while a
 * ScopedClockOverride is alive, with wall and monotonic time kept apart.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "util/clock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace trelvin::util;

TEST(UtilClock, RealClockByDefault) {
    const auto before = std::chrono::system_clock::now();
    const auto got = now();
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, got);
    EXPECT_LE(got, after);
    const auto ms = [](auto tp) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
    };
    // Bracketed by two system readings cut to whole milliseconds in the same way, so that rounding
    // cannot break the comparison.
    const auto m = now_ms();
    EXPECT_LE(ms(before), m);
    EXPECT_LE(m, ms(std::chrono::system_clock::now()));
}

TEST(UtilClock, TestClockMovesOnlyWhenTold) {
    TestClock clock(1'000'000);
    {
        ScopedClockOverride use(clock);
        EXPECT_EQ(now_ms(), 1'000'000);
        const auto mono = monotonic_now();
        EXPECT_EQ(monotonic_now(), mono);

        clock.advance(1500ms);
        EXPECT_EQ(now_ms(), 1'001'500);
        EXPECT_EQ(monotonic_now() - mono, 1500ms);

        // A wall-clock jump leaves monotonic time alone.
        clock.set_wall_ms(5);
        EXPECT_EQ(now_ms(), 5);
        EXPECT_EQ(monotonic_now() - mono, 1500ms);

        // Overrides nest: leaving the inner scope has to bring back the outer test clock, still at
        // 5, and not the real one.
        TestClock inner(42);
        {
            ScopedClockOverride nested(inner);
            EXPECT_EQ(now_ms(), 42);
        }
        EXPECT_EQ(now_ms(), 5);
    }
    // Back on the real clock.
    EXPECT_GT(now_ms(), 1'600'000'000'000);
}

}  // namespace
