// Local times as a person writes them, read strictly, and the instants they
// name across both daylight-saving nights of two zones (tzdata).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"
#include "util/local_time.hpp"

namespace trelvin::util {
namespace {

// White space around the whole text is dropped, but none is allowed next to the colon. Hour and
// minute take one or two digits each, so "9:5" is 09:05 while "009:00" is refused although its
// value would be in range. The hour ends at 23: "24:00" is no time of day here.
TEST(LocalTime, TimesOfDayAreReadStrictly) {
    struct Case {
        const char* text;
        std::optional<LocalTimeOfDay> want;
    };
    const Case cases[] = {
        {"09:00", LocalTimeOfDay{9, 0}},
        {" 09:00 ", LocalTimeOfDay{9, 0}},
        {"9:5", LocalTimeOfDay{9, 5}},
        {"23:59", LocalTimeOfDay{23, 59}},
        {"0:00", LocalTimeOfDay{0, 0}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"09:00:00", std::nullopt},
        {"09 :00", std::nullopt},
        {"09: 00", std::nullopt},
        {"009:00", std::nullopt},
        {"09:000", std::nullopt},
        {"9", std::nullopt},
        {":30", std::nullopt},
        {"", std::nullopt},
        {"+9:00", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_time_of_day(c.text), c.want) << c.text;
}

// The year needs four digits and the separator a capital T; month, day, hour and minute may have
// one digit. The day is checked against the calendar: 29 February passes in 2028, a leap year, and
// fails in 2026.
TEST(LocalTime, DatesAndTimesAreReadStrictly) {
    struct Case {
        const char* text;
        std::optional<LocalDateTime> want;
    };
    const Case cases[] = {
        {"2026-11-14T08:00", LocalDateTime{2026, 11, 14, {8, 0}}},
        {"  2026-1-4T8:5\n", LocalDateTime{2026, 1, 4, {8, 5}}},
        {"2028-02-29T00:00", LocalDateTime{2028, 2, 29, {0, 0}}},
        {"2026-02-29T00:00", std::nullopt},
        {"2026-04-31T00:00", std::nullopt},
        {"2026-13-01T00:00", std::nullopt},
        {"2026-00-01T00:00", std::nullopt},
        {"2026-11-14T08:00:00", std::nullopt},
        {"2026-11-14 08:00", std::nullopt},
        {"2026-11-14t08:00", std::nullopt},
        {"2026-11-14T 08:00", std::nullopt},
        {"26-11-14T08:00", std::nullopt},
        {"2026-11-14T25:00", std::nullopt},
        {"2026-11-14", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_local_date_time(c.text), c.want) << c.text;
}

TEST(LocalTime, InstantsKnowTheGapAndTheFold) {
    struct Case {
        const char* zone;
        LocalDateTime when;
        std::vector<std::int64_t> want;
    };
    // Noon in Berlin on 1 July is 10:00 UTC, which gives 1782900000. A skipped time gives an empty
    // list, and a repeated one gives two instants an hour apart: 1792891800 - 1792888200 = 3600.
    const Case cases[] = {
        // Summer: one instant.
        {"Europe/Berlin", {2026, 7, 1, {12, 0}}, {1782900000}},
        // The hour skipped in spring, in both zones.
        {"Europe/Berlin", {2026, 3, 29, {2, 30}}, {}},
        {"America/New_York", {2026, 3, 8, {2, 0}}, {}},
        // Either side of the gap exists.
        {"Europe/Berlin", {2026, 3, 29, {3, 0}}, {1774746000}},
        {"America/New_York", {2026, 3, 8, {3, 0}}, {1772953200}},
        // The hour repeated in autumn: both, the earlier first.
        {"Europe/Berlin", {2026, 10, 25, {2, 30}}, {1792888200, 1792891800}},
        {"America/New_York", {2026, 11, 1, {1, 30}}, {1793511000, 1793514600}},
    };
    for (const Case& c : cases) {
        // TZ decides which zone local time means, so it is set before the call. The cases switch
        // between the zones, so a zone remembered from an earlier case would give wrong instants.
        trelvin::testing::ScopedEnv tz("TZ", c.zone);
        EXPECT_EQ(local_instants(c.when), c.want) << c.zone << " " << c.when.month << "-" << c.when.day;
    }
}

}  // namespace
}  // namespace trelvin::util
