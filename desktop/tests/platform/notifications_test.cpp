// Notifications reach a real notification server (dunst on a private bus and
// X server); its closing of them is heard, replacing and cancelling work by
// the front-end's ids, and a bus without any server says so.
#include "platform/notifications.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "support/app_session.hpp"
#include "support/desktop_peers.hpp"
#include "support/loop_thread.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace {

using namespace trelvin::desktop;
using trelvin::testing::connect_to_bus;
using trelvin::testing::eventually;
using Json = nlohmann::ordered_json;

// dunst as the notification server of a test's bus and X server.
class Dunst : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        auto x = trelvin::testing::XServer::start();
        ASSERT_TRUE(x) << x.error();
        x_ = std::move(*x);
        auto bus = trelvin::testing::SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
        // dunst needs both the display and the bus, so it starts after them, and the test's own
        // connection is opened last.
        auto dunst = trelvin::testing::start_dunst(x_->display(), bus_->address());
        ASSERT_TRUE(dunst) << dunst.error();
        dunst_ = std::move(*dunst);
        connection_ = connect_to_bus(bus_->address());
        ASSERT_NE(connection_, nullptr);
        // GDBus delivers a signal in the main context that was the thread default when it was
        // subscribed to. The notifier is therefore made through the loop and not directly on the
        // test's thread.
        loop_.run([&] { notifier_ = std::make_unique<Notifier>(connection_); });
    }

    void TearDown() override {
        // The notifier goes before the connection it was made with. TearDown also runs when SetUp
        // stopped early, so the connection may still be null.
        notifier_.reset();
        if (connection_ != nullptr) g_object_unref(connection_);
    }

    std::string dunstctl(const std::vector<std::string>& args) {
        trelvin::testing::ChildOptions options;
        // dunstctl finds dunst over the session bus, so it is given the private bus and not the
        // one the tests were started from.
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        auto run = trelvin::testing::run_child("/usr/bin/dunstctl", args, options);
        EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message());
        // When the program cannot be run the test is already marked as failed. The empty text then
        // reads as 0 in displayed() and as an empty list in history().
        return run ? run->out : "";
    }

    int displayed() { return std::atoi(dunstctl({"count", "displayed"}).c_str()); }

    // {summary, body, appname} of each notification in dunst's history.
    std::vector<std::vector<std::string>> history() {
        std::vector<std::vector<std::string>> out;
        // The last argument turns exceptions off, so text that is not JSON gives a discarded value
        // and an empty history.
        auto parsed = Json::parse(dunstctl({"history"}), nullptr, false);
        if (parsed.is_discarded()) return out;
        // dunst wraps its list in an outer array and each field in an object that has the value
        // under "data".
        for (const auto& n : parsed["data"][0])
            out.push_back({n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>(),
                           n["appname"]["data"].get<std::string>()});
        return out;
    }

    // Members are destroyed in reverse order, so the notifier and the loop go first, then dunst,
    // and the bus and X server it depends on last.
    std::unique_ptr<trelvin::testing::XServer> x_;
    std::unique_ptr<trelvin::testing::SessionBus> bus_;
    trelvin::process::Child dunst_;
    GDBusConnection* connection_ = nullptr;
    trelvin::testing::LoopThread loop_;
    std::unique_ptr<Notifier> notifier_;
};

TEST_F(Dunst, ANotificationIsShownAndItsClosingIsHeard) {
    EXPECT_TRUE(notifier_->server_available());
    // Without an id in the options the notifier chooses one and returns it, and active() lists the
    // notification under that id.
    auto id = notifier_->notify({std::nullopt, "Build finished", "All green", std::nullopt});
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(eventually([&] { return displayed() == 1; }));
    EXPECT_EQ(notifier_->active(), (std::vector<ActiveNotification>{{*id, "Build finished", "All green"}}));

    dunstctl({"close"});
    // Here the server closes the notification, and the notifier learns of it later through a
    // signal, so the test polls instead of checking once.
    EXPECT_TRUE(eventually([&] { return notifier_->active().empty(); }));
    EXPECT_EQ(history(), (std::vector<std::vector<std::string>>{{"Build finished", "All green", "Trelvin"}}));
}

TEST_F(Dunst, TheFrontEndsIdReplacesAndCancels) {
    ASSERT_EQ(notifier_->notify({7, "first", std::nullopt, std::nullopt}), 7);
    ASSERT_EQ(notifier_->notify({7, "second", "now", std::nullopt}), 7);
    // Had the second call not replaced the first, two would be displayed. Both calls return the
    // front-end's 7, whatever number the server uses.
    EXPECT_TRUE(eventually([&] { return displayed() == 1; }));
    EXPECT_EQ(notifier_->active(), (std::vector<ActiveNotification>{{7, "second", "now"}}));

    EXPECT_TRUE(notifier_->close(99));  // never sent: let be
    ASSERT_TRUE(notifier_->close(7));
    // Closing from this side empties the list at once, with no wait for the server's signal;
    // dunst's display is what needs polling.
    EXPECT_TRUE(notifier_->active().empty());
    EXPECT_TRUE(eventually([&] { return displayed() == 0; }));
    const auto shown = history();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front()[0], "second");
}

TEST(NotificationServer, ABusWithoutAServerHasNone) {
    trelvin::testing::TestHome home;
    // A bus that can start nothing, unlike a session bus with dunst installed.
    const auto config = home.root() / "bus.conf";
    // The configuration names no service directories, so the bus knows of no program to start when
    // somebody calls the notification service.
    trelvin::testing::spit(
        config,
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
        "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>");
    auto bus = trelvin::testing::SessionBus::start(config);
    ASSERT_TRUE(bus) << bus.error();
    GDBusConnection* connection = connect_to_bus((*bus)->address());
    ASSERT_NE(connection, nullptr);
    Notifier notifier(connection);
    // The test gives up its reference while the notifier is still in use, so the calls below rely
    // on the one the notifier holds.
    g_object_unref(connection);
    EXPECT_FALSE(notifier.server_available());
    auto sent = notifier.notify({std::nullopt, "t", std::nullopt, std::nullopt});
    ASSERT_FALSE(sent);
    // Just the beginning is compared, because the rest is the bus's own error text.
    EXPECT_TRUE(sent.error().starts_with("the notification could not be shown: ")) << sent.error();

    // A null connection is allowed and stands for having no session bus. It gets its own message,
    // different from a bus without a server.
    Notifier without_bus(nullptr);
    EXPECT_FALSE(without_bus.server_available());
    EXPECT_EQ(without_bus.notify({std::nullopt, "t", std::nullopt, std::nullopt}),
              std::unexpected(std::string("there is no session bus to show notifications on")));
}

TEST(NotificationOptionsTest, TheFrontEndsOptionsObjectIsRead) {
    // "sound" is not among the fields checked below; its presence must not make the options fail.
    auto full = read_notification_options(
        Json{{"id", 3}, {"title", "T"}, {"body", "B"}, {"icon", "dialog-information"}, {"sound", "x"}});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->id, 3);
    EXPECT_EQ(full->title, "T");
    EXPECT_EQ(full->body, "B");
    EXPECT_EQ(full->icon, "dialog-information");
    auto bare = read_notification_options(Json::object());
    ASSERT_TRUE(bare);
    // A missing title reads as empty text, while a missing id stays unset, so the notifier can
    // tell that it has to choose one.
    EXPECT_EQ(bare->title, "");
    EXPECT_FALSE(bare->id);
    // The three are a title that is a number, an id that is text, and a value that is not an
    // object at all.
    for (const Json& bad : {Json{{"title", 5}}, Json{{"id", "seven"}}, Json("text")})
        EXPECT_FALSE(read_notification_options(bad)) << bad.dump();
}

// Through the running application on the same bus as dunst.
TEST_F(Dunst, ThePageNotifiesThroughThePlugin) {
    if (auto why = trelvin::testing::app_unavailable()) GTEST_SKIP() << *why;
    trelvin::testing::AppOptions options;
    // The application must use dunst's bus; on another one its notification would never show up in
    // displayed() or history().
    options.bus_address = bus_->address();
    auto app = trelvin::testing::start_loaded_app(x_->display(), home_.root(), options);
    ASSERT_TRUE(app) << app.error();
    auto value = (*app)->eval(std::string(trelvin::testing::kPageCallJs) + R"(
return [await call('plugin:notification|is_permission_granted'),
        await call('plugin:notification|notify', {options: {id: 4, title: 'Turn done', body: 'tab 2'}}),
        await call('plugin:notification|get_active')];
)");
    ASSERT_TRUE(value) << value.error() << "\n" << (*app)->stderr_text();
    // Both sides are parsed into the JSON type that sorts its keys, so the order of the fields
    // does not matter. `notify` answers null, and the page's own id 4 comes back from
    // `get_active`.
    EXPECT_EQ(nlohmann::json::parse(value->dump()),
              nlohmann::json::parse(R"([{"ok":true,"value":true},{"ok":true,"value":null},
                                        {"ok":true,"value":[{"id":4,"title":"Turn done","body":"tab 2"}]}])"));
    EXPECT_TRUE(eventually([&] { return displayed() == 1; }));
    dunstctl({"close"});
    // The history is polled because dunst files the notification there after the close command has
    // been handled.
    EXPECT_TRUE(eventually([&] { return history().size() == 1; }));
    EXPECT_EQ(history(), (std::vector<std::vector<std::string>>{{"Turn done", "tab 2", "Trelvin"}}));
}

}  // namespace
