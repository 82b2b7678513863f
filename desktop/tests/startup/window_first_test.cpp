// The real executable on a private X server shows its window without
// waiting on what lies outside it: a session bus that is not there, a
// keyring that never answers, a FIFO in place of a state file. Whatever
// needed those says so and the rest runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "support/desktop_peers.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using trelvin::testing::AppOptions;
using trelvin::testing::read_until;

constexpr std::string_view kUnreachable = "the system keyring cannot be reached";

class WindowFirst : public trelvin::testing::AppSession {
protected:
    // Sealed files whose keys are in the keyring, so that loading the
    // configuration and warming the secret store both need it.
    void store_sealed_files() {
        fs::create_directories(trelvin::paths::config_dir());
        const std::string sealed = std::string(1, '\x01') + std::string(48, '\0');
        for (const char* name : {"secrets.enc", "connections.enc"})
            trelvin::testing::spit(trelvin::paths::config_dir() / name, sealed);
    }

    // The window's page loads; the limit is only how long the test waits.
    void expect_window_loaded(AppOptions options) {
        auto app = trelvin::testing::AppUnderTest::start(x_->display(), home_.root(), std::move(options));
        ASSERT_TRUE(app) << app.error();
        app_ = std::move(*app);
        auto loaded = app_->request({{"op", "wait_loaded"}, {"window", "main"}}, 30s);
        ASSERT_TRUE(loaded && (*loaded)["ok"] == true) << (loaded ? loaded->dump() : loaded.error()) << "\n"
                                                       << app_->stderr_text();
        ASSERT_TRUE(app_->wait_loaded()) << app_->stderr_text();
    }

    // The page's commands are answered: the window is not frozen.
    void expect_commands_answered() {
        const json agents = invoke("list_agents");
        EXPECT_EQ(agents["ok"], true) << agents.dump();
        EXPECT_EQ(agents["value"]["sessions"].size(), 1u) << agents.dump();
        const json caps = invoke("spend_caps");
        EXPECT_EQ(caps["ok"], true) << caps.dump();
        EXPECT_EQ(caps["value"]["scheduled"]["usd"], 5.0) << caps.dump();
    }

    // Start-up tells why the stored connections are missing.
    void expect_keyring_reported() {
        const std::string said = read_until(
            [&] { return app_->stderr_text(); },
            [](const std::string& text) { return text.find(kUnreachable) != std::string::npos; }, 1000);
        EXPECT_NE(said.find("warning: stored connections are unavailable: "), std::string::npos) << said;
        EXPECT_NE(said.find(kUnreachable), std::string::npos) << said;
    }
};

TEST_F(WindowFirst, WithoutASessionBus) {
    store_sealed_files();
    AppOptions options;
    options.bus_address = "unix:path=" + (home_.root() / "no-bus").string();
    ASSERT_NO_FATAL_FAILURE(expect_window_loaded(options));
    expect_commands_answered();
    expect_keyring_reported();
}

TEST_F(WindowFirst, WithAKeyringThatNeverAnswers) {
    auto bus = trelvin::testing::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto keyring = trelvin::testing::SilentKeyring::start(bus_->address());
    ASSERT_TRUE(keyring) << keyring.error();
    store_sealed_files();
    AppOptions options;
    options.bus_address = bus_->address();
    // Far longer than the test waits for the window: a start that waited on
    // the keyring would show none, and the keyring has not let go yet when
    // the window and its commands answer.
    options.env = {{"TRELVIN_TEST_KEYRING_BOUND_MS", "600000"}};
    ASSERT_NO_FATAL_FAILURE(expect_window_loaded(options));
    expect_commands_answered();
    EXPECT_GT((*keyring)->calls(), 0);
    EXPECT_EQ(app_->stderr_text().find(kUnreachable), std::string::npos) << app_->stderr_text();
    app_.reset();
}

// A FIFO nobody writes to in place of one of our state files.
class FifoStateFile : public trelvin::testing::AppSession {
protected:
    void start_with_fifo(const fs::path& file) {
        fs::create_directories(file.parent_path());
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json agents = invoke("list_agents");
        EXPECT_EQ(agents["ok"], true) << agents.dump();
        // Read on the main thread: the defaults, at once.
        const json caps = invoke("spend_caps");
        EXPECT_EQ(caps["value"], json::parse(R"({"tab":{"tokens":0,"usd":0.0},
            "scheduled":{"tokens":0,"usd":5.0},"spaces":{}})"))
            << caps.dump();
    }
};

TEST_F(FifoStateFile, DatabaseCopiesInTheDataFolder) {
    ASSERT_NO_FATAL_FAILURE(start_with_fifo(trelvin::paths::data_dir() / "db-copies.json"));
}

TEST_F(FifoStateFile, CapsInTheConfigurationFolder) {
    ASSERT_NO_FATAL_FAILURE(start_with_fifo(trelvin::paths::config_dir() / "caps.json"));
}

TEST_F(FifoStateFile, ArchiveInTheConfigurationFolder) {
    ASSERT_NO_FATAL_FAILURE(start_with_fifo(trelvin::paths::config_dir() / "archive.json"));
}

// Approved writes from the SQL editor land and answer while the records
// they leave are refused, and the app still quits at once.
TEST_F(FifoStateFile, AuditLogInTheConfigurationFolder) {
    const fs::path lite = home_.root() / "app.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    fs::create_directories(trelvin::paths::config_dir());
    trelvin::testing::spit(trelvin::paths::config_dir() / "config.toml",
                           "[connections.lite]\ndriver = \"sqlite\"\ndatabase = \"" + lite.string() + "\"\n");
    ASSERT_NO_FATAL_FAILURE(start_with_fifo(trelvin::paths::config_dir() / "audit.log"));
    eval(trelvin::testing::kRecordEventsJs);
    for (const char* sql : {"CREATE TABLE t (i INTEGER)", "INSERT INTO t VALUES (1)"}) {
        const json wrote = eval(
            "const cards = () => window.__seen.filter(e => e.event === 'approval-request');"
            "const before = cards().length;"
            "const pending = call('run_sql', {connection: 'lite', sql: " +
            json(sql).dump() +
            "});"
            "for (let i = 0; i < 2000 && cards().length === before; i++) await new Promise(r => "
            "setTimeout(r, 5));"
            "const card = cards()[before];"
            "if (!card) return 'no card';"
            "await call('resolve_approval', {id: card.payload.id, approved: true, allowCopy: false});"
            "return await pending;");
        EXPECT_EQ(wrote["ok"], true) << sql << ": " << wrote.dump() << "\n" << app_->stderr_text();
    }
    const json count = invoke("run_sql", {{"connection", "lite"}, {"sql", "SELECT count(*) FROM t"}});
    ASSERT_EQ(count["ok"], true) << count.dump();
    EXPECT_EQ(count["value"]["rows"], json::parse(R"([["1"]])")) << count.dump();
    const json tail = invoke("audit_tail", {{"limit", 5}});
    EXPECT_EQ(tail["ok"], true) << tail.dump();
    EXPECT_EQ(tail["value"]["entries"], json::array()) << tail.dump();
    // Nothing holds the quit.
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    EXPECT_TRUE(app_->wait(2s)) << app_->stderr_text();
}

}  // namespace
