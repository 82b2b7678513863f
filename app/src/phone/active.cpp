/*
 * Reads the clock once and drops expired phones from the stored list, so that one instant judges
 * them all.
 */
#include "phone/active.hpp"

#include <algorithm>
#include <chrono>

#include "util/clock.hpp"

namespace trelvin::app::phone {

UnixNow unix_now() {
    const auto since = util::now().time_since_epoch();
    // Tested before the cast below, since a negative count would wrap to a huge unsigned number of
    // seconds.
    if (since < std::chrono::system_clock::duration::zero()) return {0, true};
    return {static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()),
            false};
}

bool device_active(const Device& device, const UnixNow& now) {
    return now.before_epoch || !device_expired(device, now.seconds);
}

std::vector<Device> active_phones() {
    const UnixNow now = unix_now();
    auto devices = load_phone_devices(phone_devices_path().path);
    std::erase_if(devices, [&](const Device& d) { return !device_active(d, now); });
    return devices;
}

}  // namespace trelvin::app::phone
