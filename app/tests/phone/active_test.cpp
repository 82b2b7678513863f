/*
 * Checks which paired phones count as active, judged by when they were last seen. The fixture
 * saves four devices to the phone-devices file, and its tests put a fake clock in place before
 * active_phones reads them back. The override has to come first, because the saved times are set
 * against kNow and not the real time. Results keep the saved order.
 */
#include "phone/active.hpp"

#include <gtest/gtest.h>

#include "paths/paths.hpp"
#include "testing/test_home.hpp"
#include "util/clock.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;

constexpr std::int64_t kNow = 1'800'000'000;

Device seen(std::string id, std::uint64_t last_seen) {
    Device d;
    d.id = std::move(id);
    d.label = "Pixel";
    d.paired_at = 1'700'000'000;
    d.last_seen = last_seen;
    return d;
}

std::vector<std::string> ids(const std::vector<Device>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

class ActivePhones : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        // Thirty days are 2,592,000 seconds: "old" is exactly that far back and drops out, while
        // "edge" is one second short and stays.
        ASSERT_TRUE(save_phone_devices(phone_devices_path().path, {
                                                                      seen("old", kNow - 2'592'000),
                                                                      seen("edge", kNow - 2'591'999),
                                                                      seen("future", kNow + 500),
                                                                      seen("long-gone", 0),
                                                                  }));
    }
};

TEST_F(ActivePhones, ThirtyDaysLeavesAPhoneOutAndAFutureSightingKeepsIt) {
    // The clock counts milliseconds, kNow seconds.
    util::TestClock clock(kNow * 1000);
    util::ScopedClockOverride use(clock);
    EXPECT_EQ(ids(active_phones()), (std::vector<std::string>{"edge", "future"}));
    EXPECT_EQ(phone_devices_path().path, paths::config_dir() / "phone-devices.json");
}

TEST_F(ActivePhones, BeforeNineteenSeventyEveryPhoneCounts) {
    // Five seconds before 1970 there is no usable age, so even a phone last seen at 0 is kept.
    util::TestClock clock(-5'000);
    util::ScopedClockOverride use(clock);
    EXPECT_TRUE(unix_now().before_epoch);
    EXPECT_EQ(ids(active_phones()), (std::vector<std::string>{"old", "edge", "future", "long-gone"}));
}

TEST(ActivePhonesFile, NoFileIsNoPhones) {
    trelvin::testing::TestHome home;
    EXPECT_TRUE(active_phones().empty());
}

}  // namespace
