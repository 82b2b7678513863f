#pragma once
// A tab's spending for one local day, and the caps it is held to. The caps
// themselves are kept by the spend-cap settings; tab records only read them.
#include <cstdint>
#include <map>
#include <string>

#include "caps/cap.hpp"
#include "json/value.hpp"

namespace trelvin::app::sessions {

using caps::Cap;

struct Caps {
    Cap tab;
    Cap scheduled{0, 5.0};
    // By space name (a tab's group), byte order.
    std::map<std::string, Cap> spaces;
    bool operator==(const Caps&) const = default;
};

struct Spend {
    std::string day;  // "%Y-%m-%d", local
    std::uint64_t tokens = 0;
    double usd = 0.0;
    bool lifted = false;
    bool operator==(const Spend&) const = default;
};

// Today's local date, "%Y-%m-%d".
std::string today_local();

// The record when it belongs to `day`, else a fresh one for that day.
Spend spend_today(const Spend& spend, const std::string& day);

// The cap a tab is held to: scheduled runs by the scheduled cap, a listed
// space by its own (even 0 and 0), every other tab by the tab cap.
Cap cap_for(const Caps& caps, bool scheduled, const std::string& group);

// Whether today's spend has reached the cap and is not lifted.
bool is_paused(const Cap& cap, const Spend& today);

// {"tokens","usd"}; a non-finite usd is written as null.
json::ordered_json cap_json(const Cap& cap);
// {"day","tokens","usd","lifted"}.
json::ordered_json spend_json(const Spend& spend);

}  // namespace trelvin::app::sessions
