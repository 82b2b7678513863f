// Usage-limit notices at the end of a turn: which texts are notices, the
// moment they name in local time (daylight-saving gaps and repeats
// included), the streak of three, and the retry's message.
#include "tabs/usage_limit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace trelvin::app::tabs {
namespace {

// The local time of a date and time in the zone set for the test.
std::time_t local(int year, int month, int day, int hour, int minute, int isdst = -1) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = isdst;
    return std::mktime(&tm);
}

class UsageLimit : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        old_tz_ = old ? std::optional<std::string>(old) : std::nullopt;
        // A POSIX rule needs no time-zone database: New York since 2007.
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
    }
    void TearDown() override {
        if (old_tz_)
            ::setenv("TZ", old_tz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> old_tz_;
    LimitStreaks streaks_;
};

TEST_F(UsageLimit, NoticesAndTheirMoments) {
    const std::time_t now = local(2026, 6, 10, 14, 0);
    struct Case {
        std::string text;
        std::optional<std::time_t> moment;
    };
    const Case cases[] = {
        {"Working on it.\nYou've hit your limit · resets 5pm (America/New_York)\n\n",
         local(2026, 6, 10, 17, 0) + 120},
        {"You’ve hit your session limit, try again at 9:30 a.m.", local(2026, 6, 11, 9, 30) + 120},
        {"you've hit your limit · resets 2pm", local(2026, 6, 11, 14, 0) + 120},
        {"You've hit your limit · resets 12am", local(2026, 6, 11, 0, 0) + 120},
        {"You've hit your limit", now + 1800},
        {"You've hit your limit · resets 7:75pm", now + 1800},
        {"You've hit your monthly usage limit", std::nullopt},
        // Not on the last non-blank line: an answer that quotes a notice.
        {"You've hit your limit · resets 5pm\nHere is the fix.", std::nullopt},
        {"All done.", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streaks_.usage_limit_reset("s1", c.text, now), c.moment) << c.text;
        streaks_.usage_limit_reset("s1", "clean", now);
    }
}

TEST_F(UsageLimit, DaylightSavingGapsAndRepeats) {
    // 2026-03-08 02:30 does not exist in New York; 2026-11-01 01:30 exists twice.
    EXPECT_EQ(
        streaks_.usage_limit_reset("s1", "You've hit your limit · resets 2:30am", local(2026, 3, 8, 0, 30)),
        local(2026, 3, 8, 0, 30) + 1800);
    EXPECT_EQ(
        streaks_.usage_limit_reset("s2", "You've hit your limit · resets 1:30am", local(2026, 11, 1, 0, 30)),
        local(2026, 11, 1, 1, 30, 1) + 120);
}

TEST_F(UsageLimit, AtMostThreeRetriesInARow) {
    const std::time_t now = local(2026, 6, 10, 14, 0);
    const std::string notice = "You've hit your limit";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(streaks_.usage_limit_reset("s1", notice, now)) << i;
    EXPECT_FALSE(streaks_.usage_limit_reset("s1", notice, now));
    EXPECT_TRUE(streaks_.usage_limit_reset("s2", notice, now));
    // A clean turn starts the count again.
    streaks_.usage_limit_reset("s1", "fine", now);
    EXPECT_TRUE(streaks_.usage_limit_reset("s1", notice, now));
}

TEST_F(UsageLimit, ALongOneLineReplyIsMatchedOnce) {
    const std::string reply(1 << 20, 'a');
    EXPECT_EQ(streaks_.usage_limit_reset("s1", reply + "\nYou've hit your limit", 1000), 1000 + 1800);
}

TEST(RetryMessage, TheNoteGoesInOnce) {
    const std::string first = retry_message("fix the build");
    EXPECT_EQ(first, std::string(kRetryNote) + "\n\nfix the build");
    EXPECT_EQ(kRetryNote.size(), 193u);
    EXPECT_EQ(retry_message(first), first);
}

TEST(RetryMessage, AChannelOrMentionHeaderStaysTheFirstLine) {
    const std::string note(kRetryNote);
    struct Case {
        std::string prompt, message;
    };
    for (const Case& c : std::vector<Case>{
             {"[Channel #general \u00b7 from you \u00b7 c1-4]\nhi",
              "[Channel #general \u00b7 from you \u00b7 c1-4]\n" + note + "\nhi"},
             {"[Mention \u00b7 from the person in a's chat \u00b7 m3]\r\nq\nmore",
              "[Mention \u00b7 from the person in a's chat \u00b7 m3]\r\n" + note + "\nq\nmore"},
             // A header alone on its line with nothing after it, and a header that is not first.
             {"[Channel #general \u00b7 from you \u00b7 c1-4]",
              note + "\n\n[Channel #general \u00b7 from you \u00b7 c1-4]"},
             {"hi\n[Channel #g \u00b7 from you \u00b7 c1-4]",
              note + "\n\nhi\n[Channel #g \u00b7 from you \u00b7 c1-4]"},
         }) {
        EXPECT_EQ(retry_message(c.prompt), c.message) << c.prompt;
        EXPECT_EQ(retry_message(c.message), c.message);
    }
}

}  // namespace
}  // namespace trelvin::app::tabs
