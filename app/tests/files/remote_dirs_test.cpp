// The folder picker of an SSH host: the script and ssh's arguments, reading
// the listing, and real runs on the test sshd with a key user and a password
// user whose password reaches ssh through the helper.
#include "files/remote_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ssh/multiplex.hpp"
#include "support/sessions_fixture.hpp"
#include "support/ssh_hosts.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

TEST(RemoteDirs, TheScriptPutsTheFolderInAsOneWordOrTheHomeVariable) {
    const std::string tail =
        " 2>/dev/null || { echo TRELVIN_ENOENT; exit 0; }; pwd; for d in */ ; do [ -d \"$d\" ] && printf "
        "'%s\\n' \"${d%/}\"; done; exit 0";
    const struct {
        std::optional<std::string> path;
        std::string folder;
    } cases[] = {
        {std::nullopt, "$HOME"},          {"$HOME", "$HOME"},
        {"$HOME/x", "'$HOME/x'"},         {"/var/www", "'/var/www'"},
        {"/srv/it's", "'/srv/it'\\''s'"}, {" /spaced ", "' /spaced '"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_dirs_script(c.path), "cd " + c.folder + tail) << c.folder;
}

TEST(RemoteDirs, SshsArgumentsWithAndWithoutAPassword) {
    std::vector<std::string> with = {"-o", "StrictHostKeyChecking=accept-new"};
    for (auto& a : ssh::ssh_multiplex_args()) with.push_back(a);
    with.insert(with.end(), {"-T", "--", "h", "sh", "-c", "'cd $HOME'"});
    std::vector<std::string> without = {"-o", "BatchMode=yes"};
    without.insert(without.end(), with.begin(), with.end());
    EXPECT_EQ(remote_dirs_args("h", "cd $HOME", true), with);
    EXPECT_EQ(remote_dirs_args("h", "cd $HOME", false), without);
}

TEST(RemoteDirs, ReadsTheListing) {
    using L = RemoteDirListing;
    const struct {
        std::string output;
        std::expected<L, std::string> want;
    } cases[] = {
        {"/home/u\nb\na\n.git\nA\n", L{"/home/u", {"A", "a", "b"}}},
        {"/home/u\r\nb\r\na\r\n", L{"/home/u", {"a", "b"}}},
        {"/empty\n", L{"/empty", {}}},
        // The pattern matched nothing in a shell that keeps it as written.
        {"/x\n*\n\n", L{"/x", {}}},
        {"", L{"", {}}},
        {"TRELVIN_ENOENT\n", std::unexpected(std::string("That folder does not exist on the host."))},
        {"/d\n with space\n", L{"/d", {" with space"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_remote_dirs(c.output), c.want) << c.output;
    EXPECT_EQ(to_json(L{"/p", {"a"}}).dump(), R"({"path":"/p","dirs":["a"]})");
}

class RemoteDirsRefusal : public testing::SessionsTest {};

TEST_F(RemoteDirsRefusal, AnEmptyHostOrAnOption) {
    auto refused = [&](std::string host) {
        auto r = run(remote_dirs(runtime_, nullptr, nullptr, std::move(host), std::nullopt, std::nullopt));
        return r ? r->dump() : r.error();
    };
    EXPECT_EQ(refused(" \t "), "Enter the host first.");
    EXPECT_EQ(refused(" -oProxyCommand=x "), "That does not look like an SSH destination.");
    // ssh's own failure is its message.
    EXPECT_NE(refused("nobody@host.invalid"), "");
}

// The test sshd, reached as "box" (key user) and "pwbox" (password user)
// through an ssh on PATH that keeps to this test's config.
class RemoteDirsOnHost : public testing::SessionsTest {
protected:
    void SetUp() override {
        if (!testing::TestSshHosts::available())
            GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_PORT/KEY unset)";
        hosts_ = std::make_unique<testing::TestSshHosts>(home_.root() / "ssh");
        pw_user_ = hosts_->pw_user;
        password_ = hosts_->password;
    }

    std::string listed(const std::string& host, std::optional<std::string> path,
                       std::optional<std::string> password = std::nullopt) {
        auto askpass = [this] { return hosts_->askpass(); };
        auto r = run(remote_dirs(runtime_, secrets_, askpass, host, std::move(path), std::move(password)));
        return r ? r->dump() : "error: " + r.error();
    }
    std::optional<std::string> saved(const std::string& host) {
        auto v = secrets_->get("ssh.password." + host);
        return v ? *v : std::nullopt;
    }

    std::unique_ptr<testing::TestSshHosts> hosts_;
    std::string pw_user_, password_;
    std::shared_ptr<secrets::MemoryBackend> secrets_ = std::make_shared<secrets::MemoryBackend>();
};

TEST_F(RemoteDirsOnHost, ListsAFoldersSubFoldersInByteOrder) {
    const fs::path site = home_.root() / "it's here";
    for (const char* d : {"b", "a", ".git", "A"}) fs::create_directories(site / d);
    testing::spit(site / "c.txt", "x");
    EXPECT_EQ(listed(" box ", site.string()),
              ordered_json({{"path", site.string()}, {"dirs", {"A", "a", "b"}}}).dump());
    fs::create_directories(home_.root() / "empty");
    EXPECT_EQ(
        listed("box", (home_.root() / "empty").string()),
        ordered_json({{"path", (home_.root() / "empty").string()}, {"dirs", ordered_json::array()}}).dump());
    EXPECT_EQ(listed("box", (home_.root() / "missing").string()),
              "error: That folder does not exist on the host.");
    // Without a password ssh runs in batch mode: a host that wants one fails
    // with ssh's own message instead of prompting.
    if (!pw_user_.empty()) {
        EXPECT_EQ(listed("pwbox", std::nullopt).rfind("error: ", 0), 0u);
    }
}

TEST_F(RemoteDirsOnHost, APasswordThatWorkedIsSavedAndUsedNextTime) {
    if (!hosts_->has_password_user()) GTEST_SKIP() << "no password account: run through scripts/test as root";
    EXPECT_EQ(listed("pwbox", "/no/such/folder", "  " + password_ + "  "),
              "error: That folder does not exist on the host.");
    // Compared, never printed: the password stays out of the test's output.
    EXPECT_TRUE(saved("pwbox") == password_);
    const std::string home = listed("pwbox", std::nullopt, "   ");
    EXPECT_EQ(home.rfind("{\"path\":\"/", 0), 0u) << home;
    // A wrong password over the connection the right one opened is never
    // asked for: it proves nothing and replaces nothing.
    (void)listed("pwbox", std::nullopt, password_ + "-wrong");
    EXPECT_TRUE(saved("pwbox") == password_);
}

}  // namespace
}  // namespace trelvin::app::files
