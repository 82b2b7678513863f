#pragma once
// Wall-clock times of the local zone as a person writes them, and the
// instants they stand for. The C library knows the zone's daylight-saving
// rules; a local time may name no instant (the hour skipped in spring) or
// two (the hour repeated in autumn).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace trelvin::util {

struct LocalTimeOfDay {
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    bool operator==(const LocalTimeOfDay&) const = default;
};

struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to the month's last day
    LocalTimeOfDay time;
    bool operator==(const LocalDateTime&) const = default;
};

// "H:M" with one or two digits each, after trimming white space at both
// ends; nothing else (no seconds, no inner spaces).
std::optional<LocalTimeOfDay> read_time_of_day(std::string_view text);

// "YYYY-M-DTH:M": four digits of year, one or two of each other field, a
// real calendar day, after trimming white space at both ends.
std::optional<LocalDateTime> read_local_date_time(std::string_view text);

// The instants (seconds since the Unix epoch) at which the local clock
// shows `when`, earlier first: none in a gap, two in a fold.
std::vector<std::int64_t> local_instants(const LocalDateTime& when);

}  // namespace trelvin::util
