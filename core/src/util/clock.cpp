/*
 * Serves the time from the real clocks unless g_override points at a TestClock, in which case both
 * readings come from its two nanosecond counters. ScopedClockOverride swaps that pointer in and
 * its destructor puts the earlier one back, so overrides nest and must end in reverse order. The
 * pointer is published with release and read with acquire, so a thread that sees the test clock
 * also sees it constructed.
 */
#include "util/clock.hpp"

namespace trelvin::util {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::atomic<TestClock*> g_override{nullptr};

}  // namespace

std::chrono::system_clock::time_point now() {
    if (TestClock* c = g_override.load(std::memory_order_acquire)) return c->wall();
    return std::chrono::system_clock::now();
}

std::int64_t now_ms() { return duration_cast<milliseconds>(now().time_since_epoch()).count(); }

std::chrono::steady_clock::time_point monotonic_now() {
    if (TestClock* c = g_override.load(std::memory_order_acquire)) return c->monotonic();
    return std::chrono::steady_clock::now();
}

TestClock::TestClock(std::int64_t wall_ms)
    : wall_ns_(duration_cast<nanoseconds>(milliseconds(wall_ms)).count()),
      mono_ns_(duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count()) {}

// Two separate relaxed steps: a thread reading meanwhile may see one time moved and the other not
// yet.
void TestClock::advance(nanoseconds d) {
    wall_ns_.fetch_add(d.count(), std::memory_order_relaxed);
    mono_ns_.fetch_add(d.count(), std::memory_order_relaxed);
}

void TestClock::set_wall_ms(std::int64_t wall_ms) {
    wall_ns_.store(duration_cast<nanoseconds>(milliseconds(wall_ms)).count(), std::memory_order_relaxed);
}

std::chrono::system_clock::time_point TestClock::wall() const {
    return std::chrono::system_clock::time_point(duration_cast<std::chrono::system_clock::duration>(
        nanoseconds(wall_ns_.load(std::memory_order_relaxed))));
}

std::chrono::steady_clock::time_point TestClock::monotonic() const {
    return std::chrono::steady_clock::time_point(duration_cast<std::chrono::steady_clock::duration>(
        nanoseconds(mono_ns_.load(std::memory_order_relaxed))));
}

ScopedClockOverride::ScopedClockOverride(TestClock& clock)
    : previous_(g_override.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { g_override.store(previous_, std::memory_order_release); }

}  // namespace trelvin::util
