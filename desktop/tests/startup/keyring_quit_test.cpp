// The real executable with a keyring that does not do its part: one that
// never answers, one whose default alias names a collection that does not
// exist, one whose prompt nobody answers. A connection password is stored
// all the same (sealed in secrets.enc, its key in secrets.key, said once),
// and SIGTERM ends the application whatever a keyring call still waits on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "support/desktop_peers.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using trelvin::testing::AnsweringKeyring;
using trelvin::testing::AppOptions;
using trelvin::testing::read_until;

// What the quit may take once the signal came.
constexpr auto kQuitLimit = 3s;
constexpr std::string_view kKeptInFile = "warning: the system keyring could not keep the key of ";

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class KeyringQuit : public trelvin::testing::AppSession {
protected:
    void start_on_own_bus() {
        auto bus = trelvin::testing::SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
    }

    void start_with_bound(const char* bound_ms) {
        AppOptions options;
        options.bus_address = bus_->address();
        options.env = {{"TRELVIN_TEST_KEYRING_BOUND_MS", bound_ms}};
        ASSERT_NO_FATAL_FAILURE(start_app(options));
    }

    // Stores a connection's password as the connection form does.
    void store_a_password() {
        const json added = invoke("add_connection", {{"new",
                                                      {{"name", "warehouse"},
                                                       {"driver", "postgres"},
                                                       {"host", "127.0.0.1"},
                                                       {"port", 5432},
                                                       {"database", "orders"},
                                                       {"user", "clerk"},
                                                       {"password", "pw-1"}}}});
        ASSERT_EQ(added["ok"], true) << added.dump() << "\n" << app_->stderr_text();
        const fs::path key = trelvin::paths::config_dir() / "secrets.key";
        ASSERT_TRUE(fs::is_regular_file(key)) << app_->stderr_text();
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_regular_file(trelvin::paths::config_dir() / "secrets.enc"));
        EXPECT_TRUE(fs::is_regular_file(trelvin::paths::config_dir() / "connections.enc"));
        // A second store goes the same way, unsaid.
        const json again = invoke("add_connection", {{"new",
                                                      {{"name", "archive"},
                                                       {"driver", "postgres"},
                                                       {"host", "127.0.0.1"},
                                                       {"port", 5432},
                                                       {"database", "old"},
                                                       {"user", "clerk"},
                                                       {"password", "pw-2"}}}});
        ASSERT_EQ(again["ok"], true) << again.dump();
        EXPECT_EQ(count(app_->stderr_text(), kKeptInFile), 1u) << app_->stderr_text();
    }

    // `asked`: the calls the keyring's fault lies in.
    void cannot_store(AnsweringKeyring::Mode mode, const std::vector<std::string>& asked) {
        ASSERT_NO_FATAL_FAILURE(start_on_own_bus());
        auto keyring = AnsweringKeyring::start(bus_->address(), mode);
        ASSERT_TRUE(keyring) << keyring.error();
        ASSERT_NO_FATAL_FAILURE(start_with_bound("300"));
        // The start reads the four well-known entries and the retired one,
        // and stores nothing: no master key, no prompt to make a collection.
        const auto searches = [&] {
            const std::vector<std::string> calls = (*keyring)->calls();
            return std::count(calls.begin(), calls.end(), "SearchItems");
        };
        EXPECT_EQ(read_until(
                      searches, [](auto n) { return n >= 5; }, 500),
                  5)
            << app_->stderr_text();
        for (const std::string& call : (*keyring)->calls())
            EXPECT_TRUE(call != "CreateItem" && call != "CreateCollection") << call;
        ASSERT_NO_FATAL_FAILURE(store_a_password());
        const std::vector<std::string> calls = (*keyring)->calls();
        for (const std::string& call : asked)
            EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
        expect_sigterm_ends_it();
    }

    void expect_sigterm_ends_it() {
        ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
        auto status = app_->wait(kQuitLimit);
        ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
        EXPECT_EQ(status->code(), 0) << status->to_string() << "\n" << app_->stderr_text();
        app_.reset();
    }
};

// The start's keyring read still waits, for far longer than the test, when
// the signal comes.
TEST_F(KeyringQuit, SigtermEndsItWhileAKeyringReadWaits) {
    ASSERT_NO_FATAL_FAILURE(start_on_own_bus());
    auto keyring = trelvin::testing::SilentKeyring::start(bus_->address());
    ASSERT_TRUE(keyring) << keyring.error();
    ASSERT_NO_FATAL_FAILURE(start_with_bound("600000"));
    ASSERT_GT(read_until([&] { return (*keyring)->calls(); }, [](int n) { return n > 0; }, 500), 0);
    expect_sigterm_ends_it();
}

TEST_F(KeyringQuit, AKeyringThatNeverAnswersLeavesThePasswordInTheFile) {
    ASSERT_NO_FATAL_FAILURE(start_on_own_bus());
    auto keyring = trelvin::testing::SilentKeyring::start(bus_->address());
    ASSERT_TRUE(keyring) << keyring.error();
    ASSERT_NO_FATAL_FAILURE(start_with_bound("300"));
    ASSERT_NO_FATAL_FAILURE(store_a_password());
    expect_sigterm_ends_it();
}

TEST_F(KeyringQuit, AKeyringWithoutItsLoginCollectionLeavesThePasswordInTheFile) {
    cannot_store(AnsweringKeyring::Mode::NoLoginCollection, {"CreateItem"});
}

TEST_F(KeyringQuit, AKeyringWhosePromptNobodyAnswersLeavesThePasswordInTheFile) {
    // Dismissed at the bound, and still never said gone: the store's wait
    // is let go.
    cannot_store(AnsweringKeyring::Mode::UnansweredPrompt, {"CreateCollection", "Prompt", "Dismiss"});
}

}  // namespace
