/*
 * Works out the newest moment a schedule called for and judges how late now is for it. An instant
 * is first turned into local time; a candidate slot is then found on the local calendar and turned
 * back into an instant, which leaves clock changes to the time zone data. A slot not after the
 * job's last_slot is dropped, and what is left gets its verdict. Nothing is stored here, so a slot
 * can be offered again until last_slot moves on.
 */
#include "schedules/due_slot.hpp"

#include <algorithm>
#include <ctime>

namespace trelvin::app::schedules {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
    // January and February count as the end of the year before, which puts the leap day last.
    // 1970-01-01 becomes year 1969, month index 10, day index 306, and comes out as 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

util::LocalDateTime civil_from_days(std::int64_t z) {
    // Shifts day 0 from 1970-01-01 to 0000-03-01, the start of a 400-year era of 146097 days.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    return util::LocalDateTime{y, m, d, {}};
}

// 0 Sunday to 6 Saturday; day 0 was a Thursday.
int weekday_of(std::int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

std::optional<std::int64_t> earliest_instant(const util::LocalDateTime& when) {
    const auto found = util::local_instants(when);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// The newest of today and the seven days before, at `at`, that exists and
// is not after now.
std::optional<std::int64_t> latest_day_slot(const std::string& at, const LocalNow& now, bool weekdays_only) {
    const auto time = util::read_time_of_day(at);
    if (!time) return std::nullopt;
    const std::int64_t today = days_from_civil(now.local.year, now.local.month, now.local.day);
    // On a Monday at 08:00 with a weekday slot at 09:00, Monday's is still ahead, Sunday and
    // Saturday are skipped, and Friday 09:00 is the answer.
    for (std::int64_t back = 0; back < 8; ++back) {
        const std::int64_t day = today - back;
        const int weekday = weekday_of(day);
        if (weekdays_only && (weekday == 0 || weekday == 6)) continue;
        util::LocalDateTime when = civil_from_days(day);
        when.time = *time;
        const auto instant = earliest_instant(when);
        if (instant && *instant <= now.instant) return instant;
    }
    return std::nullopt;
}

std::optional<std::int64_t> candidate_slot(const Schedule& schedule, const LocalNow& now) {
    util::LocalDateTime when = now.local;
    switch (schedule.kind) {
        case ScheduleKind::Hourly:
            when.time.minute = 0;
            return earliest_instant(when);
        case ScheduleKind::Every: {
            // The clamp keeps the modulo away from zero. Blocks count from midnight: with 5 hours,
            // 14:37 goes back to 10:00, and the slot after 20:00 is 00:00.
            const int n = static_cast<int>(std::clamp<std::uint32_t>(schedule.hours, 1, 24));
            when.time.hour -= when.time.hour % n;
            when.time.minute = 0;
            return earliest_instant(when);
        }
        case ScheduleKind::Daily:
            return latest_day_slot(schedule.at, now, false);
        case ScheduleKind::Weekdays:
            return latest_day_slot(schedule.at, now, true);
        case ScheduleKind::Once: {
            const auto at = util::read_local_date_time(schedule.at);
            if (!at) return std::nullopt;
            const auto instant = earliest_instant(*at);
            // Once the time has passed, the same instant is returned at each question; last_slot
            // is what keeps it from being due twice.
            if (!instant || *instant > now.instant) return std::nullopt;
            return instant;
        }
    }
    return std::nullopt;
}

}  // namespace

// Calls tzset first because localtime_r is not required to pick up a changed zone. If the
// conversion fails, only the instant is set.
LocalNow local_now(std::int64_t instant) {
    ::tzset();
    const std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    LocalNow now;
    now.instant = instant;
    if (!::localtime_r(&t, &tm)) return now;
    now.local = util::LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, {tm.tm_hour, tm.tm_min}};
    now.second = tm.tm_sec;
    now.weekday = tm.tm_wday;
    return now;
}

std::optional<DueSlot> job_due_slot(const Job& job, const LocalNow& now) {
    if (!job.on || job.deleted) return std::nullopt;
    const auto slot = candidate_slot(job.schedule, now);
    if (!slot || *slot <= job.last_slot) return std::nullopt;
    const std::int64_t late = now.instant - *slot;
    // Both limits are inclusive: 120 s late is on time, 121 s to 86400 s is a catch-up. Friday's
    // 09:00 weekday slot, first seen on Monday at 08:00, is 71 hours late and so too late; a
    // one-time job still catches up after any delay.
    if (late <= kOnTimeSeconds) return DueSlot{*slot, SlotVerdict::OnTime};
    if (late <= kCatchUpSeconds || job.schedule.kind == ScheduleKind::Once)
        return DueSlot{*slot, SlotVerdict::CatchUp};
    return DueSlot{*slot, SlotVerdict::TooLate};
}

}  // namespace trelvin::app::schedules
