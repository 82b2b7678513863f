#pragma once
// Which paired phones still count: those seen within the last 30 days.
#include <cstdint>
#include <vector>

#include "phone/devices.hpp"

namespace trelvin::app::phone {

// The clock in whole Unix seconds; a reading before 1970 is 0 and noted, as
// nothing can then be judged old.
struct UnixNow {
    std::uint64_t seconds = 0;
    bool before_epoch = false;
};
UnixNow unix_now();

// Seen less than 30 days before `now`; a `last_seen` in the future counts as
// just seen, and before 1970 every phone is active.
bool device_active(const Device& device, const UnixNow& now);

// The active phones of phone-devices.json, in file order.
std::vector<Device> active_phones();

}  // namespace trelvin::app::phone
