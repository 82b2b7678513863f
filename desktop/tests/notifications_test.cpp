// Notifications reach a real notification server (dunst on a private bus and
// X server); its closing of them is heard, replacing and cancelling work by
// the front-end's ids, and a bus without any server says so.
#include "notifications.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_under_test.hpp"
#include "async_run.hpp"
#include "loop_thread.hpp"
#include "process/child.hpp"
#include "run_child.hpp"
#include "session_bus.hpp"
#include "slurp.hpp"
#include "test_home.hpp"
#include "x_server.hpp"

namespace {

using namespace trelvin::desktop;
using trelvin::testing::eventually;
using Json = nlohmann::ordered_json;

// Opens a connection of the test's own, since GIO's shared session bus connection would stay tied
// to one address for the whole process. The message-bus flag makes GIO say Hello and receive a
// unique name, without which a bus daemon routes no calls. Errors are dropped, so failure shows
// only as null, which callers assert against; otherwise the caller owns the reference.
GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Puts the question to the bus daemon itself, so asking about an absent service cannot start it. A
// failed call counts as not owned, which suits polling: the next round simply asks again.
bool owned(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // GVariant writes a "b" through a gboolean pointer, and gboolean is as wide as an int, so a
    // C++ bool here would be overrun.
    gboolean yes = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &yes);
        g_variant_unref(reply);
    }
    return yes != FALSE;
}

// dunst as the notification server of a test's bus and X server.
class Dunst : public trelvin::testing::HomeTest {
protected:
    // The X server and the bus come first because dunst needs both addresses in its environment,
    // and the notifier comes last, once dunst answers for the name. A failed ASSERT leaves only
    // this function and skips the test body; TearDown still runs, with the later members empty.
    void SetUp() override {
        auto x = trelvin::testing::XServer::start();
        ASSERT_TRUE(x) << x.error();
        x_ = std::move(*x);
        auto bus = trelvin::testing::SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
        trelvin::process::Command cmd;
        cmd.program = "dunst";
        cmd.env = trelvin::process::Environment::current();
        cmd.env.set("DISPLAY", x_->display()).set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        // Both outputs are discarded, so dunst can never block on a pipe that no one reads.
        cmd.stdout_io = trelvin::process::Stdio::null();
        cmd.stderr_io = trelvin::process::Stdio::null();
        auto dunst = trelvin::process::Child::spawn(cmd);
        ASSERT_TRUE(dunst) << dunst.error().message();
        dunst_ = std::move(*dunst);
        connection_ = connect(bus_->address());
        ASSERT_NE(connection_, nullptr);
        // Until dunst owns the name, a call would have the bus start another one.
        ASSERT_TRUE(eventually([&] { return owned(connection_, "org.freedesktop.Notifications"); }));
        // GDBus delivers signals to the main context that was the thread default when they were
        // subscribed to, so the notifier is constructed inside loop_ and not directly in the test.
        // The tests use notifier_ right away and so rely on run() returning only after the lambda
        // has finished.
        loop_.run([&] { notifier_ = std::make_unique<Notifier>(connection_); });
    }

    // The notifier goes before the fixture's reference to the connection it was built on. Either
    // may still be null when SetUp stopped early.
    void TearDown() override {
        notifier_.reset();
        if (connection_ != nullptr) g_object_unref(connection_);
    }

    // Runs dunst's control tool and returns its output. A failure is recorded but does not end the
    // test: the caller gets an empty string, which displayed() turns into 0 and history() into an
    // empty list.
    std::string dunstctl(const std::vector<std::string>& args) {
        trelvin::testing::ChildOptions options;
        // The address makes the tool talk to this test's dunst and not to one in the developer's
        // own session.
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        auto run = trelvin::testing::run_child("/usr/bin/dunstctl", args, options);
        EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message());
        return run ? run->out : "";
    }

    int displayed() { return std::atoi(dunstctl({"count", "displayed"}).c_str()); }

    // {summary, body, appname} of each notification in dunst's history.
    std::vector<std::vector<std::string>> history() {
        std::vector<std::vector<std::string>> out;
        // With exceptions turned off, text that is not JSON, the empty string included, gives a
        // discarded value instead of a throw.
        auto parsed = Json::parse(dunstctl({"history"}), nullptr, false);
        if (parsed.is_discarded()) return out;
        // The entries sit one array deeper than data, and each field wraps its text in an object,
        // hence the [0] here and the "data" step for each field.
        for (const auto& n : parsed["data"][0])
            out.push_back({n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>(),
                           n["appname"]["data"].get<std::string>()});
        return out;
    }

    // Declared in the order they are started, so destruction runs backwards: dunst_ goes before
    // the bus and the X server it is connected to.
    std::unique_ptr<trelvin::testing::XServer> x_;
    std::unique_ptr<trelvin::testing::SessionBus> bus_;
    trelvin::process::Child dunst_;
    // A plain GObject reference that no destructor releases; TearDown drops it.
    GDBusConnection* connection_ = nullptr;
    trelvin::testing::LoopThread loop_;
    std::unique_ptr<Notifier> notifier_;
};

TEST_F(Dunst, ANotificationIsShownAndItsClosingIsHeard) {
    EXPECT_TRUE(notifier_->server_available());
    // The fields are id, title, body and icon. Without an id the notifier picks one, so the later
    // comparison uses the returned value and not a fixed number.
    auto id = notifier_->notify({std::nullopt, "Build finished", "All green", std::nullopt});
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(eventually([&] { return displayed() == 1; }));
    EXPECT_EQ(notifier_->active(), (std::vector<ActiveNotification>{{*id, "Build finished", "All green"}}));

    // The close comes from dunst's side and the test never calls close(), so active() can only
    // empty once the notifier has heard of it. That happens asynchronously, hence the wait.
    dunstctl({"close"});
    EXPECT_TRUE(eventually([&] { return notifier_->active().empty(); }));
    // Read after the closing because dunst moves a notification into its history only when it is
    // no longer shown. The test passes no application name, so "Trelvin" has to come from the
    // notifier.
    EXPECT_EQ(history(), (std::vector<std::vector<std::string>>{{"Build finished", "All green", "Trelvin"}}));
}

TEST_F(Dunst, TheFrontEndsIdReplacesAndCancels) {
    // The front-end's 7 comes back unchanged both times, although a notification server hands out
    // ids of its own.
    ASSERT_EQ(notifier_->notify({7, "first", std::nullopt, std::nullopt}), 7);
    ASSERT_EQ(notifier_->notify({7, "second", "now", std::nullopt}), 7);
    // A count of 1 after two sends shows that the second took the place of the first; two separate
    // notifications would settle at 2.
    EXPECT_TRUE(eventually([&] { return displayed() == 1; }));
    EXPECT_EQ(notifier_->active(), (std::vector<ActiveNotification>{{7, "second", "now"}}));

    EXPECT_TRUE(notifier_->close(99));  // never sent: let be
    ASSERT_TRUE(notifier_->close(7));
    // Checked without waiting: the entry has to be gone by the time close() returns. Only dunst's
    // display, checked next, may lag behind.
    EXPECT_TRUE(notifier_->active().empty());
    EXPECT_TRUE(eventually([&] { return displayed() == 0; }));
    const auto shown = history();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front()[0], "second");
}

// Uses no Dunst fixture, so nothing owns the notification name on this bus. It covers two
// different failures: a bus that lacks a server, and no bus at all.
TEST(NotificationServer, ABusWithoutAServerHasNone) {
    trelvin::testing::TestHome home;
    // A bus that can start nothing, unlike a session bus with dunst installed.
    const auto config = home.root() / "bus.conf";
    // No service directory is listed, which is what leaves the daemon nothing to start. The allow
    // rules are needed because a bus without a policy refuses sending and owning names.
    trelvin::testing::spit(
        config,
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
        "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>");
    trelvin::process::Command cmd;
    cmd.program = "dbus-daemon";
    // Without --nofork the daemon could detach and outlive the Child that stands for it. The
    // address goes to descriptor 1, the pipe read below.
    cmd.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
    cmd.env = trelvin::process::Environment::current();
    auto daemon = trelvin::process::Child::spawn(cmd);
    ASSERT_TRUE(daemon) << daemon.error().message();
    std::string address;
    // A read may return only part of the line, so pieces are collected until a newline arrives.
    // Each round waits up to 30 seconds; a timeout, a poll error or an end of file from a daemon
    // that quit fails the test instead of hanging it.
    while (address.find('\n') == std::string::npos) {
        pollfd p{daemon->stdout_fd(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30'000), 0) << "dbus-daemon did not report an address";
        char buf[512];
        const ssize_t n = ::read(daemon->stdout_fd(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        address.append(buf, static_cast<std::size_t>(n));
    }
    address.resize(address.find('\n'));
    GDBusConnection* connection = connect(address);
    ASSERT_NE(connection, nullptr);
    Notifier notifier(connection);
    // The test gives up its reference while the notifier is still in use, so the notifier has to
    // hold one of its own.
    g_object_unref(connection);
    EXPECT_FALSE(notifier.server_available());
    auto sent = notifier.notify({std::nullopt, "t", std::nullopt, std::nullopt});
    ASSERT_FALSE(sent);
    // Only the beginning is compared, as the rest of the text carries the cause of the failed
    // call.
    EXPECT_TRUE(sent.error().starts_with("the notification could not be shown: ")) << sent.error();

    // A null connection is a valid argument: construction succeeds, and notify() answers with a
    // message of its own, distinct from the one for a missing server.
    Notifier without_bus(nullptr);
    EXPECT_FALSE(without_bus.server_available());
    EXPECT_EQ(without_bus.notify({std::nullopt, "t", std::nullopt, std::nullopt}),
              std::unexpected(std::string("there is no session bus to show notifications on")));
}

TEST(NotificationOptionsTest, TheFrontEndsOptionsObjectIsRead) {
    // "sound" has no counterpart among the checks below; its presence must not make the reading
    // fail.
    auto full = read_notification_options(
        Json{{"id", 3}, {"title", "T"}, {"body", "B"}, {"icon", "dialog-information"}, {"sound", "x"}});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->id, 3);
    EXPECT_EQ(full->title, "T");
    EXPECT_EQ(full->body, "B");
    EXPECT_EQ(full->icon, "dialog-information");
    // An empty object is enough: the title falls back to an empty string and the id stays unset,
    // so notify() would choose one.
    auto bare = read_notification_options(Json::object());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, "");
    EXPECT_FALSE(bare->id);
    // A present field of the wrong type is an error, unlike an absent one, and so is a value that
    // is not an object at all.
    for (const Json& bad : {Json{{"title", 5}}, Json{{"id", "seven"}}, Json("text")})
        EXPECT_FALSE(read_notification_options(bad)) << bad.dump();
}

// Through the running application on the same bus as dunst.
TEST_F(Dunst, ThePageNotifiesThroughThePlugin) {
#if !TRELVIN_HAS_SHELL || !TRELVIN_TEST_HOOKS
    // GTEST_SKIP returns from the test at this point, so the code below is still compiled in such
    // a build but does not run.
    GTEST_SKIP() << "this build has no window shell or no test hooks (configure with "
                    "-DTRELVIN_BUILD_SHELL=ON -DTRELVIN_TEST_HOOKS=ON)";
#endif
    trelvin::testing::AppOptions options;
    // Sharing the fixture's bus sends the application's notification to the dunst that displayed()
    // and history() ask.
    options.bus_address = bus_->address();
    auto app = trelvin::testing::AppUnderTest::start(x_->display(), home_.root(), options);
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE((*app)->wait_loaded());
    // The three calls are awaited one after another, so get_active runs after notify has answered.
    // An empty response body is turned into null, since JSON.parse would throw on it.
    auto value = (*app)->eval(R"(
const call = async (command, args = {}) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(command),
                        {method: 'POST', headers: {'Content-Type': 'application/json',
                                                   'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__},
                         body: JSON.stringify(args)});
  const text = await r.text();
  return {ok: r.ok, value: text === '' ? null : JSON.parse(text)};
};
return [await call('plugin:notification|is_permission_granted'),
        await call('plugin:notification|notify', {options: {id: 4, title: 'Turn done', body: 'tab 2'}}),
        await call('plugin:notification|get_active')];
)");
    ASSERT_TRUE(value) << value.error() << "\n" << (*app)->stderr_text();
    // Both sides are parsed into the key-sorted JSON type, so the order of members in the page's
    // answer does not matter.
    EXPECT_EQ(nlohmann::json::parse(value->dump()),
              nlohmann::json::parse(R"([{"ok":true,"value":true},{"ok":true,"value":null},
                                        {"ok":true,"value":[{"id":4,"title":"Turn done","body":"tab 2"}]}])"));
    EXPECT_TRUE(eventually([&] { return displayed() == 1; }));
    dunstctl({"close"});
    EXPECT_TRUE(eventually([&] { return history().size() == 1; }));
    EXPECT_EQ(history(), (std::vector<std::vector<std::string>>{{"Turn done", "tab 2", "Trelvin"}}));
}

}  // namespace
