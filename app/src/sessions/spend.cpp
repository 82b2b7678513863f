/*
 * Decides whether a day's spending has reached its limit. The date from today_local goes to
 * spend_today, which zeroes a record of another day; cap_for picks the limit, and is_paused
 * compares the two. Nothing is stored here.
 */
#include "sessions/spend.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "util/clock.hpp"

namespace trelvin::app::sessions {

std::string today_local() {
    const time_t now = std::chrono::system_clock::to_time_t(util::now());
    struct tm local {};
    localtime_r(&now, &local);
    std::array<char, 16> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d", &local);
    return std::string(buf.data(), n);
}

Spend spend_today(const Spend& spend, const std::string& day) {
    // A lift ends with its day too, since the fresh record has lifted false.
    if (spend.day == day) return spend;
    return Spend{day, 0, 0.0, false};
}

Cap cap_for(const Caps& caps, bool scheduled, const std::string& group) {
    if (scheduled) return caps.scheduled;
    if (auto it = caps.spaces.find(group); it != caps.spaces.end()) return it->second;
    return caps.tab;
}

bool is_paused(const Cap& cap, const Spend& today) {
    // Zero in both fields means no limit; a NaN usd fails the comparison and counts as none.
    if (cap.tokens == 0 && !(cap.usd > 0.0)) return false;
    const double token_share =
        cap.tokens == 0 ? 0.0 : static_cast<double>(today.tokens) / static_cast<double>(cap.tokens);
    const double usd_share = cap.usd > 0.0 ? today.usd / cap.usd : 0.0;
    // Either limit suffices: 200 of 1000 tokens and 5.0 of 5.0 usd give 0.2 and 1.0, so it pauses.
    return std::max(token_share, usd_share) >= 1.0 && !today.lifted;
}

json::ordered_json cap_json(const Cap& cap) {
    json::ordered_json out = json::ordered_json::object();
    out["tokens"] = cap.tokens;
    out["usd"] = cap.usd;
    return out;
}

json::ordered_json spend_json(const Spend& spend) {
    json::ordered_json out = json::ordered_json::object();
    out["day"] = spend.day;
    out["tokens"] = spend.tokens;
    out["usd"] = spend.usd;
    out["lifted"] = spend.lifted;
    return out;
}

}  // namespace trelvin::app::sessions
