// A host's SSH password in the real secret store (its keyring in memory).
#include "ssh/password.hpp"
#include "secrets/secret_store.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/test_home.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace trelvin::ssh {
namespace {

class SshPassword : public testing::HomeTest {
protected:
    // A failed read fails the test, while a missing entry is a good read that holds nullopt; both
    // return nullopt to the caller.
    std::optional<std::string> stored(std::string_view entry) {
        auto r = store.get(entry);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }
    // Built anew for each test, so no entry carries over.
    secrets::SecretStore store{std::make_unique<secrets::MemoryBackend>()};
};

TEST_F(SshPassword, IsKeptUnderTheTrimmedHostAndAnEmptyOneRemovesIt) {
    ASSERT_TRUE(set_ssh_password(store, "  me@build-box\t", "s3cret"));
    EXPECT_EQ(stored("ssh.password.me@build-box"), "s3cret");
    ASSERT_TRUE(set_ssh_password(store, "other", "x"));

    ASSERT_TRUE(set_ssh_password(store, "me@build-box", "n3w"));
    // ssh_password_entry trims too, so writing with or without the outer blanks reaches one entry,
    // and the second password replaces the first.
    EXPECT_EQ(stored(ssh_password_entry(" me@build-box ")), "n3w");

    ASSERT_TRUE(set_ssh_password(store, "me@build-box", ""));
    EXPECT_EQ(stored("ssh.password.me@build-box"), std::nullopt);
    // Removing one host's password leaves the others alone.
    EXPECT_EQ(stored("ssh.password.other"), "x");
    ASSERT_TRUE(set_ssh_password(store, "never-set", ""));  // removing nothing is fine
}

TEST_F(SshPassword, TheStoresRefusalComesBack) {
    auto keyring = std::make_unique<secrets::MemoryBackend>();
    // The failure is set up before the move, since the store owns the backend from then on.
    keyring->fail_with(CoreError::secrets("the keyring is locked"));
    secrets::SecretStore locked(std::move(keyring));
    auto r = set_ssh_password(locked, "box", "pw");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("the keyring is locked"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace trelvin::ssh
