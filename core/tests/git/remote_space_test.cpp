// The record that reaches a tab's remote folder, with the saved password.
#include "git/remote_space.hpp"

#include <gtest/gtest.h>

#include "secrets/secret_store.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/test_home.hpp"

namespace trelvin::git {
namespace {

class RemoteSpaceRecord : public testing::HomeTest {
protected:
    secrets::SecretStore store_{std::make_unique<secrets::MemoryBackend>()};
};

TEST_F(RemoteSpaceRecord, HostAndFolderAsGivenWithTheSavedPassword) {
    ASSERT_TRUE(store_.set("ssh.password.db1", "pw1"));
    ASSERT_TRUE(store_.set("ssh.password.blank", ""));
    struct Case {
        RemoteSpace space;
        std::optional<std::string> password;
    };
    const std::vector<Case> cases = {
        {{"db1", "/srv/app"}, "pw1"},
        // Another tab on the same host shares the password.
        {{"db1", "/srv/other"}, "pw1"},
        // Found under the trimmed host; the record keeps what was entered.
        {{"  db1 ", "/srv/app"}, "pw1"},
        {{"db2", "/srv/app"}, std::nullopt},
        {{"blank", "/srv/app"}, std::nullopt},
    };
    for (const Case& c : cases) {
        ssh::SshWorkspace record = remote_space_record(c.space, store_);
        EXPECT_EQ(record.host, c.space.host);
        EXPECT_EQ(record.root, c.space.path);
        EXPECT_EQ(record.program, "ssh");
        EXPECT_EQ(record.password, c.password) << c.space.host;
        EXPECT_EQ(record.askpass, nullptr);
    }
}

TEST_F(RemoteSpaceRecord, AFailingStoreMeansNoPassword) {
    auto keyring = std::make_unique<secrets::MemoryBackend>();
    keyring->fail_with(CoreError::secrets("locked"));
    secrets::SecretStore failing(std::move(keyring));
    EXPECT_EQ(remote_space_record({"db1", "/srv"}, failing).password, std::nullopt);
}

}  // namespace
}  // namespace trelvin::git
