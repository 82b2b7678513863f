#pragma once
// The one clock of the system. Code reads the time only through these
// functions, so a test can install a TestClock and move time by hand
// instead of sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace trelvin::util {

// Wall-clock time.
std::chrono::system_clock::time_point now();
// Milliseconds since the Unix epoch.
std::int64_t now_ms();
// Time for measuring durations; never goes backwards.
std::chrono::steady_clock::time_point monotonic_now();

// A clock that moves only when told. Safe to read and move from any thread.
class TestClock {
public:
    // Wall time starts at `wall_ms`; monotonic time starts at the real
    // monotonic reading of the moment of construction.
    explicit TestClock(std::int64_t wall_ms = 1'700'000'000'000);

    // Moves both wall and monotonic time forward.
    void advance(std::chrono::nanoseconds d);
    // Sets the wall time alone, as a clock adjustment would; monotonic time
    // does not move.
    void set_wall_ms(std::int64_t wall_ms);

    std::chrono::system_clock::time_point wall() const;
    std::chrono::steady_clock::time_point monotonic() const;

private:
    std::atomic<std::int64_t> wall_ns_;
    std::atomic<std::int64_t> mono_ns_;
};

// Makes the clock functions above read `clock` until destroyed, then puts
// back whatever was in force before. `clock` must outlive the override, and
// threads that read the time must be done before it ends.
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(TestClock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    TestClock* previous_;
};

}  // namespace trelvin::util
