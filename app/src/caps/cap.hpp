#pragma once
// One daily spending cap and its JSON form. Read from an object with
// "tokens" and "usd", or from an array of the two in that order; a missing
// member is 0, "tokens" is a non-negative integer, "usd" any number, other
// members are skipped and a member given twice refuses the cap. Written as
// {"tokens", "usd"}, "usd" in the shortest form that reads back (5.0) and
// null when it is not a finite number.
#include <cstdint>

#include "json/record.hpp"
#include "json/value.hpp"

namespace trelvin::app::caps {

struct Cap {
    std::uint64_t tokens = 0;  // 0: no token cap
    double usd = 0.0;          // 0 or less: no dollar cap
    bool operator==(const Cap&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, Cap& out);

json::ordered_json cap_to_value(const Cap& cap);

}  // namespace trelvin::app::caps
