// A real gnome-keyring on a private bus, frozen with SIGSTOP while a
// password is stored: the store falls back to the key file within its
// bound and says so once, reads of stored secrets answer at once meanwhile,
// and the call let go at its bound leaves no GLib complaint behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "process/child.hpp"
#include "secrets/keychain.hpp"
#include "secrets/secret_map.hpp"
#include "secrets/secret_store.hpp"
#include "support/session_bus.hpp"
#include "testing/async_run.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/stderr_file.hpp"
#include "testing/test_home.hpp"
#include "util/notices.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FrozenKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring not installed";
        auto bus = testing::SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
        process::Command cmd;
        cmd.program = "/bin/sh";
        cmd.args = {"-c",
                    "printf keyring-test | exec /usr/bin/gnome-keyring-daemon --foreground --unlock "
                    "--components=secrets"};
        cmd.env = process::Environment::current();
        cmd.env.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        cmd.stdout_io = process::Stdio::null();
        cmd.stderr_io = process::Stdio::null();
        auto daemon = process::Child::spawn(cmd);
        ASSERT_TRUE(daemon) << daemon.error().message();
        daemon_ = std::move(*daemon);
        GDBusConnection* probe = testing::connect_to_bus(bus_->address());
        ASSERT_NE(probe, nullptr);
        const bool up = trelvin::testing::eventually(
            [&] { return testing::name_has_owner(probe, "org.freedesktop.secrets"); });
        g_object_unref(probe);
        ASSERT_TRUE(up) << "gnome-keyring did not take its name";
        address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }
    void TearDown() override {
        if (daemon_.pid() > 0) ::kill(-daemon_.pgid(), SIGCONT);
        forget_keyring_verdict();
    }

    void freeze() { ASSERT_EQ(::kill(-daemon_.pgid(), SIGSTOP), 0); }

    trelvin::testing::TestHome home_;
    std::unique_ptr<testing::SessionBus> bus_;
    process::Child daemon_;
    std::optional<trelvin::testing::ScopedEnv> address_;
};

TEST_F(FrozenKeyring, AStoreFallsBackWithinItsBoundAndReadsAnswerMeanwhile) {
    util::clear_person_notices();
    const std::string service = "io.trelvin.test.frozen." + std::to_string(::getpid());
    // Frozen before this process first asks it anything: the first call
    // opens the session too.
    SecretStore store(std::make_unique<KeychainBackend>(service));
    trelvin::testing::StderrFile err(home_.tmp() / "stderr");
    ASSERT_NO_FATAL_FAILURE(freeze());
    const auto started = Clock::now();
    auto stored = std::async(std::launch::async, [&] {
        SecretStore writer(std::make_unique<KeychainBackend>(service));
        return writer.set("ssh.password.db1", "pw");
    });
    // The store is out, waiting on the frozen keyring.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 4; ++i) {
        const auto asked = Clock::now();
        SecretStore reader(std::make_unique<KeychainBackend>(service));
        auto read = reader.get("github_token");
        EXPECT_LT(Clock::now() - asked, 1s);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_FALSE(*read);
    }
    ASSERT_EQ(stored.wait_for(10s), std::future_status::ready);
    auto result = stored.get();
    EXPECT_LT(Clock::now() - started, 5s);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(fs::exists(secrets_key_file()));
    EXPECT_EQ(store.get("ssh.password.db1").value_or(std::nullopt), "pw");
    int said = 0;
    for (const util::Notice& notice : util::person_notices()) said += notice.key == "secrets.key-file";
    EXPECT_EQ(said, 1);

    // The frozen call's thread gives its answer once the keyring wakes.
    ASSERT_EQ(::kill(-daemon_.pgid(), SIGCONT), 0);
    std::this_thread::sleep_for(1500ms);
    const std::string text = err.text();
    EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
    EXPECT_EQ(text.find("g_task_return"), std::string::npos) << text;
}

}  // namespace
}  // namespace trelvin::secrets
