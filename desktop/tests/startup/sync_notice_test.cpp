// The consent notice of settings sync reaches a real notification server
// (dunst on a private bus and X server) through the notices the running
// application assembles, once per name new to the pending set.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "platform/notifications.hpp"
#include "support/app_commands.hpp"
#include "support/desktop_peers.hpp"
#include "support/session_bus.hpp"
#include "support/x_server.hpp"
#include "sync/incoming.hpp"
#include "sync/pending.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"

namespace {

using trelvin::testing::eventually;
using Json = nlohmann::ordered_json;

// A notice goes from the application through the Notifier and connection_ to dunst, and the tests
// read it back with dunstctl. SetUp follows that dependency: dunst needs the display and the bus
// address, and the Notifier needs the connection.
class SyncNotice : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        auto x = trelvin::testing::XServer::start();
        ASSERT_TRUE(x) << x.error();
        x_ = std::move(*x);
        auto bus = trelvin::testing::SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
        auto dunst = trelvin::testing::start_dunst(x_->display(), bus_->address());
        ASSERT_TRUE(dunst) << dunst.error();
        dunst_ = std::move(*dunst);
        connection_ = trelvin::testing::connect_to_bus(bus_->address());
        ASSERT_NE(connection_, nullptr);
        // The base SetUp has made this folder. The temporary stream closes at the end of the
        // statement, so the empty file is on disk before the state is assembled.
        std::ofstream(trelvin::paths::config_dir() / "config.toml") << "";
        ASSERT_NO_FATAL_FAILURE(put_state());
        loop_.run([&] { app_.state().manage(std::make_shared<trelvin::desktop::Notifier>(connection_)); });
    }
    void TearDown() override {
        // The base ends the application and stops the runtime first, so no task there is still
        // sending when the connection is released. The pointer is null if SetUp stopped early.
        AppCommandsTest::TearDown();
        if (connection_ != nullptr) g_object_unref(connection_);
    }

    // The {summary, body} pairs dunst keeps for notices that are no longer on screen. A failed run
    // or unreadable output gives an empty list, so a polling caller simply tries again.
    std::vector<std::vector<std::string>> history() {
        trelvin::testing::ChildOptions options;
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        auto run = trelvin::testing::run_child("/usr/bin/dunstctl", {"history"}, options);
        std::vector<std::vector<std::string>> out;
        if (!run || run->exit_code != 0) return out;
        // The false turns exceptions off: bad JSON comes back as a discarded value, tested next.
        auto parsed = Json::parse(run->out, nullptr, false);
        if (parsed.is_discarded()) return out;
        for (const auto& n : parsed["data"][0])
            out.push_back({n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>()});
        return out;
    }
    int displayed() {
        trelvin::testing::ChildOptions options;
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        auto run = trelvin::testing::run_child("/usr/bin/dunstctl", {"count", "displayed"}, options);
        // -1 for a failed run cannot be mistaken for a count, not even for zero.
        return run && run->exit_code == 0 ? std::atoi(run->out.c_str()) : -1;
    }
    void close_all() {
        trelvin::testing::ChildOptions options;
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        (void)trelvin::testing::run_child("/usr/bin/dunstctl", {"close-all"}, options);
    }
    // Runs the coroutine to its end and returns its result; the notice may appear later, so tests
    // poll for it. value() throws on text that is not JSON.
    std::expected<void, std::string> apply(const std::string& value) {
        return trelvin::testing::finish(
            runtime_, trelvin::app::sync::apply_incoming_item(
                          *state_->sync, "agents", trelvin::json::read(value).value(), std::nullopt));
    }

    // Members are destroyed in reverse order, so the dunst_ handle goes before the bus and the X
    // server that dunst uses.
    std::unique_ptr<trelvin::testing::XServer> x_;
    std::unique_ptr<trelvin::testing::SessionBus> bus_;
    trelvin::process::Child dunst_;
    GDBusConnection* connection_ = nullptr;
};

TEST_F(SyncNotice, ANewPendingNameIsShownOnce) {
    ASSERT_TRUE(apply(R"({"newcomer":{"command":"new-agent"}})"));
    ASSERT_TRUE(eventually([&] { return displayed() == 1; }));
    // Closing moves the notice into the history, where its text can be read, and clears the screen
    // for the count at the end.
    close_all();
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }));
    EXPECT_EQ(
        history(),
        (std::vector<std::vector<std::string>>{
            {"Sync: allow on this computer?",
             "Another computer added an agent, MCP server or skills. It does not run here until you allow "
             "it in Settings."}}));
    // Changed contents under the same name: the set is saved, nobody is told again.
    ASSERT_TRUE(apply(R"({"newcomer":{"command":"new-agent","args":["--v2"]}})"));
    // Proves that the changed contents were really saved, so the missing second notice is not due
    // to an ignored item.
    EXPECT_EQ(trelvin::app::sync::load_sync_pending().agents.at("newcomer").args,
              std::vector<std::string>{"--v2"});
    // A further new name is told once more; had the change been told too, two would show.
    ASSERT_TRUE(apply(R"({"newcomer":{"command":"new-agent","args":["--v2"]},"other":{"command":"o"}})"));
    ASSERT_TRUE(eventually([&] { return displayed() >= 1; }));
    // The first notice ends the polling at once; the pause gives an unwanted second one time to
    // appear before the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(displayed(), 1);
}

}  // namespace
