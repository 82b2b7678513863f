// Each keyring operation is bounded: against a Secret Service that never
// answers, on a private bus, it is let go after its bound and says the
// keyring cannot be reached, so a waiting task always gets its answer; the
// ones after it fail at once, without waiting on that keyring again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "secrets/keychain.hpp"
#include "support/desktop_peers.hpp"
#include "support/session_bus.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::secrets {
namespace {

using namespace std::chrono_literals;

TEST(KeyringBound, AKeyringThatNeverAnswersIsLetGoAfterTheBound) {
    auto bus = testing::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    auto silent = testing::SilentKeyring::start((*bus)->address());
    ASSERT_TRUE(silent) << silent.error();
    // This process reaches no other bus before this one.
    testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());

    KeychainBackend keychain("io.trelvin.test.silent", 300ms);
    const std::string unreachable = std::string(kKeyringUnreachable);
    auto got = keychain.get("credential");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "secret store error: opening the keychain: " + unreachable);
    EXPECT_TRUE(keyring_unreachable(got.error()));
    EXPECT_TRUE(keyring_given_up());
    const int asked = (*silent)->calls();
    EXPECT_GE(asked, 1);

    ::testing::internal::CaptureStderr();
    KeychainBackend patient("io.trelvin.test.silent", 600s);
    auto set = patient.set("credential", "{}");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), got.error());
    auto removed = patient.remove("credential");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), got.error());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ((*silent)->calls(), asked);
    forget_keyring_verdict();
}

}  // namespace
}  // namespace trelvin::secrets
