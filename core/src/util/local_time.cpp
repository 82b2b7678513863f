/*
 * Reads dates and times strictly, and finds the instants at which the local clock shows them. The
 * readers pass one position through small helpers that move it past what they accept, then require
 * it to stand at the end, so trailing text is refused. The way back to instants asks the C library
 * under both daylight-saving guesses and keeps the answers that read back as asked.
 */
#include "util/local_time.hpp"

#include <algorithm>
#include <ctime>

#include "util/text.hpp"

namespace trelvin::util {

namespace {

// Reads between `min` and `max` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
    // Takes digits greedily up to `max` and leaves a further one for the next check: in "123:00"
    // the hour reads 12, then the colon check meets '3' and fails. Callers ask for four at most,
    // so the value cannot overflow.
    std::size_t n = 0;
    int value = 0;
    while (pos + n < text.size() && n < max && text[pos + n] >= '0' && text[pos + n] <= '9') {
        value = value * 10 + (text[pos + n] - '0');
        ++n;
    }
    if (n < min) return std::nullopt;
    pos += n;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

std::optional<LocalTimeOfDay> time_at(std::string_view text, std::size_t& pos) {
    auto hour = digits(text, pos, 1, 2);
    if (!hour || !expect(text, pos, ':')) return std::nullopt;
    auto minute = digits(text, pos, 1, 2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    return LocalTimeOfDay{*hour, *minute};
}

// `month` must already be 1 to 12, since it indexes the table. 2000 is a leap year by the last
// rule, 1900 is not.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<LocalTimeOfDay> read_time_of_day(std::string_view text) {
    text = trim(text);
    std::size_t pos = 0;
    auto time = time_at(text, pos);
    if (!time || pos != text.size()) return std::nullopt;
    return time;
}

std::optional<LocalDateTime> read_local_date_time(std::string_view text) {
    text = trim(text);
    std::size_t pos = 0;
    auto year = digits(text, pos, 4, 4);
    if (!year || !expect(text, pos, '-')) return std::nullopt;
    auto month = digits(text, pos, 1, 2);
    if (!month || !expect(text, pos, '-')) return std::nullopt;
    auto day = digits(text, pos, 1, 2);
    if (!day || !expect(text, pos, 'T')) return std::nullopt;
    auto time = time_at(text, pos);
    if (!time || pos != text.size()) return std::nullopt;
    // The month is tested before the day because days_in_month would read outside its table for
    // month 0 or 13.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    return LocalDateTime{*year, *month, *day, *time};
}

std::vector<std::int64_t> local_instants(const LocalDateTime& when) {
    // mktime reads TZ itself; localtime_r need not, so the zone is read
    // afresh here for both.
    ::tzset();
    std::vector<std::int64_t> found;
    // In a repeated hour the two guesses give two different instants; at other times they lead to
    // one at most.
    for (int dst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = when.year - 1900;
        tm.tm_mon = when.month - 1;
        tm.tm_mday = when.day;
        tm.tm_hour = when.time.hour;
        tm.tm_min = when.time.minute;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        // mktime moves a time that does not exist under this guess; only an
        // instant that reads back as the asked time counts.
        std::tm back{};
        if (!::localtime_r(&t, &back)) continue;
        if (back.tm_year != when.year - 1900 || back.tm_mon != when.month - 1 || back.tm_mday != when.day ||
            back.tm_hour != when.time.hour || back.tm_min != when.time.minute)
            continue;
        found.push_back(static_cast<std::int64_t>(t));
    }
    // Both guesses can land on the same instant; sorting puts such duplicates side by side for
    // unique and the earlier instant first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace trelvin::util
