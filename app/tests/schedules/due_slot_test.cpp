// A job's due slot in two real zones, across their daylight-saving nights.
#include "schedules/due_slot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"

namespace trelvin::app::schedules {
namespace {

// A local wall-clock moment; `later` picks the second instant of a time
// the autumn night repeats.
struct Moment {
    // The order lets the table write {2026, 2, 2, 10, 1, 30} for 10:01:30; leaving out the last
    // number means second 0.
    int year, month, day, hour, minute, second = 0;
    bool later = false;
};

// Uses the zone in force, so TZ has to be set before the call. Most times have one instant. In
// Berlin, 02:30 on 2026-10-25 has two, 00:30 and 01:30 UTC, and front() is the earlier. A time
// skipped in spring has none and fails the test.
std::int64_t instant(const Moment& m) {
    const auto found = util::local_instants({m.year, m.month, m.day, {m.hour, m.minute}});
    EXPECT_FALSE(found.empty());
    // EXPECT does not stop the function, and front() on an empty list would be undefined.
    if (found.empty()) return 0;
    return (m.later ? found.back() : found.front()) + m.second;
}

Schedule hourly() { return {ScheduleKind::Hourly, 0, ""}; }
// Slots count from midnight and start over each day: every 5 gives 0, 5, 10, 15 and 20 o'clock,
// then midnight again. The table treats 0 as 1 and 30 as once a day at midnight.
Schedule every(std::uint32_t hours) { return {ScheduleKind::Every, hours, ""}; }
Schedule daily(std::string at) { return {ScheduleKind::Daily, 0, std::move(at)}; }
Schedule weekdays(std::string at) { return {ScheduleKind::Weekdays, 0, std::move(at)}; }
// Takes a full local date and time, such as 2026-02-02T08:01, where daily and weekdays take a time
// of day.
Schedule once(std::string at) { return {ScheduleKind::Once, 0, std::move(at)}; }

constexpr const char* kBerlin = "Europe/Berlin";
constexpr const char* kNewYork = "America/New_York";

struct Case {
    const char* name;
    const char* zone;
    Schedule schedule;
    // The last slot already dealt with. A slot is due only when it is later than this: with last
    // at 10:00, an hourly job at 10:40 finds the 10:00 slot and has nothing to do.
    Moment last;
    Moment now;
    // Empty when nothing is due; the verdict is then not looked at.
    std::optional<Moment> slot;
    // Lateness decides it: 90 seconds is OnTime and 121 seconds is CatchUp. Friday 09:00 seen on
    // Saturday 08:00, 23 hours late, is still CatchUp, but on Monday 08:00, 71 hours late, it is
    // TooLate. A Once job is caught up however late it is.
    SlotVerdict verdict = SlotVerdict::OnTime;
};

// 2026-02-02 is a Monday; Berlin goes forward on 2026-03-29 and back on
// 2026-10-25, New York on 2026-03-08 and 2026-11-01.
const std::vector<Case> kCases = {
    {"hourly 90 s late is on time",
     kBerlin,
     hourly(),
     {2026, 2, 2, 9, 30},
     {2026, 2, 2, 10, 1, 30},
     Moment{2026, 2, 2, 10, 0},
     SlotVerdict::OnTime},
    {"hourly 121 s late is a catch-up",
     kBerlin,
     hourly(),
     {2026, 2, 2, 9, 30},
     {2026, 2, 2, 10, 2, 1},
     Moment{2026, 2, 2, 10, 0},
     SlotVerdict::CatchUp},
    {"hourly slot already dealt with",
     kBerlin,
     hourly(),
     {2026, 2, 2, 10, 0},
     {2026, 2, 2, 10, 40},
     std::nullopt},
    {"a job saved now waits for its next slot",
     kBerlin,
     hourly(),
     {2026, 2, 2, 10, 40},
     {2026, 2, 2, 10, 41},
     std::nullopt},
    {"every 5 at 14:59 is 10:00",
     kBerlin,
     every(5),
     {2026, 2, 1, 0, 0},
     {2026, 2, 2, 14, 59},
     Moment{2026, 2, 2, 10, 0},
     SlotVerdict::CatchUp},
    {"every 5 at 20:01 is 20:00",
     kBerlin,
     every(5),
     {2026, 2, 2, 15, 0},
     {2026, 2, 2, 20, 1},
     Moment{2026, 2, 2, 20, 0},
     SlotVerdict::OnTime},
    {"every 5 at 04:00 is midnight",
     kBerlin,
     every(5),
     {2026, 2, 1, 20, 0},
     {2026, 2, 2, 4, 0},
     Moment{2026, 2, 2, 0, 0},
     SlotVerdict::CatchUp},
    {"every 5 at 23:59 is 20:00, not 25:00",
     kBerlin,
     every(5),
     {2026, 2, 2, 15, 0},
     {2026, 2, 2, 23, 59},
     Moment{2026, 2, 2, 20, 0},
     SlotVerdict::CatchUp},
    {"every 0 is hourly",
     kBerlin,
     every(0),
     {2026, 2, 2, 9, 0},
     {2026, 2, 2, 10, 1},
     Moment{2026, 2, 2, 10, 0},
     SlotVerdict::OnTime},
    {"every 30 is daily at midnight",
     kBerlin,
     every(30),
     {2026, 2, 1, 0, 0},
     {2026, 2, 2, 23, 0},
     Moment{2026, 2, 2, 0, 0},
     SlotVerdict::CatchUp},
    {"daily closed Monday 08:00 to Tuesday 11:00",
     kBerlin,
     daily("09:00"),
     {2026, 2, 1, 9, 0},
     {2026, 2, 3, 11, 0},
     Moment{2026, 2, 3, 9, 0},
     SlotVerdict::CatchUp},
    {"daily before today's time takes yesterday's",
     kBerlin,
     daily("9:00"),
     {2026, 2, 1, 9, 0},
     {2026, 2, 2, 8, 0},
     std::nullopt},
    {"weekdays Friday missed, started Monday 08:00",
     kBerlin,
     weekdays("09:00"),
     {2026, 2, 5, 9, 0},
     {2026, 2, 9, 8, 0},
     Moment{2026, 2, 6, 9, 0},
     SlotVerdict::TooLate},
    {"weekdays Friday missed, started Saturday 08:00",
     kBerlin,
     weekdays("09:00"),
     {2026, 2, 5, 9, 0},
     {2026, 2, 7, 8, 0},
     Moment{2026, 2, 6, 9, 0},
     SlotVerdict::CatchUp},
    {"weekdays on Sunday finds Friday too late",
     kNewYork,
     weekdays("17:30"),
     {2026, 2, 5, 17, 30},
     {2026, 2, 8, 12, 0},
     Moment{2026, 2, 6, 17, 30},
     SlotVerdict::TooLate},
    {"once however late",
     kBerlin,
     once("2025-06-01T08:00"),
     {2025, 5, 1, 0, 0},
     {2026, 2, 2, 8, 0},
     Moment{2025, 6, 1, 8, 0},
     SlotVerdict::CatchUp},
    {"once only once",
     kBerlin,
     once("2025-06-01T08:00"),
     {2025, 6, 1, 8, 0},
     {2026, 2, 2, 8, 0},
     std::nullopt},
    {"once still ahead",
     kBerlin,
     once("2026-02-02T08:01"),
     {2026, 2, 1, 0, 0},
     {2026, 2, 2, 8, 0},
     std::nullopt},
    {"once in the spring gap never",
     kNewYork,
     once("2026-03-08T02:30"),
     {2026, 3, 1, 0, 0},
     {2026, 3, 9, 8, 0},
     std::nullopt},
    {"an unreadable time never", kBerlin, daily("9h"), {2026, 2, 1, 0, 0}, {2026, 2, 2, 10, 0}, std::nullopt},
    {"daily 02:30 on the spring night",
     kBerlin,
     daily("02:30"),
     {2026, 3, 28, 2, 30},
     {2026, 3, 29, 4, 0},
     std::nullopt},
    {"daily 02:30 on the spring night in New York",
     kNewYork,
     daily("02:30"),
     {2026, 3, 7, 2, 30},
     {2026, 3, 8, 3, 5},
     std::nullopt},
    {"daily 02:30 the day after the spring night",
     kBerlin,
     daily("02:30"),
     {2026, 3, 28, 2, 30},
     {2026, 3, 30, 2, 31},
     Moment{2026, 3, 30, 2, 30},
     SlotVerdict::OnTime},
    {"daily 02:30 on the autumn night, first time",
     kBerlin,
     daily("02:30"),
     {2026, 10, 24, 2, 30},
     {2026, 10, 25, 2, 31},
     Moment{2026, 10, 25, 2, 30},
     SlotVerdict::OnTime},
    {"daily 02:30 on the autumn night, second time",
     kBerlin,
     daily("02:30"),
     {2026, 10, 25, 2, 30},
     {2026, 10, 25, 2, 31, 0, true},
     std::nullopt},
    {"daily 01:30 on New York's autumn night, second time",
     kNewYork,
     daily("01:30"),
     {2026, 10, 31, 1, 30},
     {2026, 11, 1, 1, 31, 0, true},
     Moment{2026, 11, 1, 1, 30},
     SlotVerdict::CatchUp},
};

// Across the clock changes, a time skipped in spring has no slot that day, and one repeated in
// autumn is due at its first instant only. With that slot as last, the second 02:30 in Berlin
// finds nothing. In New York, at the second 01:31, the unhandled 01:30 slot is 61 minutes late and
// so a catch-up.
TEST(DueSlot, FollowsTheTableInLocalTime) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set before the instants are worked out, since instant() and local_now() both depend on
        // it. Destroyed at the end of the round, so the next row starts without this zone.
        trelvin::testing::ScopedEnv tz("TZ", c.zone);
        Job job;
        job.on = true;
        job.schedule = c.schedule;
        job.last_slot = instant(c.last);
        const auto due = job_due_slot(job, local_now(instant(c.now)));
        if (!c.slot) {
            EXPECT_EQ(due, std::nullopt);
            continue;
        }
        // Leaves the whole test when the slot is missing, because the lines below dereference it.
        ASSERT_TRUE(due.has_value());
        // The expected slots leave `later` false, so on an autumn night this asks for the first of
        // the two instants.
        EXPECT_EQ(due->slot, instant(*c.slot));
        EXPECT_EQ(due->verdict, c.verdict);
    }
}

TEST(DueSlot, OffOrDeletedIsNeverDue) {
    trelvin::testing::ScopedEnv tz("TZ", kBerlin);
    Job job;
    job.on = true;
    job.schedule = hourly();
    const LocalNow now = local_now(instant({2026, 2, 2, 10, 1}));
    // The control: this very job is due at this moment, so the empty results below come from the
    // changed flag alone.
    ASSERT_TRUE(job_due_slot(job, now).has_value());
    Job off = job;
    off.on = false;
    EXPECT_EQ(job_due_slot(off, now), std::nullopt);
    // Copied from job and not from off, so it is still switched on and `deleted` alone has to stop
    // it.
    Job deleted = job;
    deleted.deleted = true;
    EXPECT_EQ(job_due_slot(deleted, now), std::nullopt);
}

TEST(DueSlot, LocalNowShowsTheZoneInForce) {
    trelvin::testing::ScopedEnv tz("TZ", kNewYork);
    // Close to midnight on purpose: in UTC this is already 04:59 on the 8th, so a date or weekday
    // taken in the wrong zone would show.
    const LocalNow now = local_now(instant({2026, 2, 7, 23, 59, 58}));
    // The local time goes down to the minute; the seconds stand in a field of their own.
    EXPECT_EQ(now.local, (util::LocalDateTime{2026, 2, 7, {23, 59}}));
    EXPECT_EQ(now.second, 58);
    // 2026-02-07 is a Saturday, which is day 6.
    EXPECT_EQ(now.weekday, 6);
}

}  // namespace
}  // namespace trelvin::app::schedules
