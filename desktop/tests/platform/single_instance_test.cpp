// One running application per person: the claim on a private bus, and the
// real executable started a second time (directly and through `gio open`)
// while the first runs on a private X server.
#include "platform/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_session.hpp"
#include "support/loop_thread.hpp"
#include "testing/run_child.hpp"

namespace {

using trelvin::desktop::SecondStart;
using trelvin::desktop::SingleInstance;
using trelvin::testing::AppOptions;
using trelvin::testing::SessionBus;
using json = nlohmann::json;

constexpr const char* kBusName = "io.trelvin.test";

class SingleInstanceClaim : public ::testing::Test {
protected:
    void SetUp() override {
        auto bus = SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
    }

    trelvin::desktop::SingleInstanceOptions options() const { return {bus_->address()}; }

    std::unique_ptr<SessionBus> bus_;
};

TEST_F(SingleInstanceClaim, ALaterStartIsHandedToTheFirstUntilItLetsGo) {
    trelvin::testing::LoopThread loop;
    std::vector<SecondStart> heard;  // written on the loop's thread only
    std::unique_ptr<SingleInstance> first;
    loop.run([&] {
        auto claimed = SingleInstance::claim(
            kBusName, {}, [&](SecondStart s) { heard.push_back(std::move(s)); }, options());
        ASSERT_TRUE(claimed) << claimed.error();
        first = std::move(*claimed);
    });
    ASSERT_EQ(first->role(), SingleInstance::Role::First) << first->reason();

    // Arguments are bytes, not text; an empty one stays an argument.
    const SecondStart start{{"trelvin://import?x=1", "caf\xe9", ""}, "/some/folder"};
    auto second = SingleInstance::claim(kBusName, start, nullptr, options());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::HandedOver);
    // The first took the start before it answered.
    std::vector<SecondStart> seen;
    loop.run([&] { seen = heard; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, start.args);
    EXPECT_EQ(seen[0].cwd, start.cwd);

    loop.run([&] { first->release(); });
    auto next = SingleInstance::claim(kBusName, {}, nullptr, options());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)->role(), SingleInstance::Role::First);
    loop.run([&] { first.reset(); });
}

// An owner that does not take the start must not let it pass for handed over.
TEST_F(SingleInstanceClaim, AnOwnerThatDoesNotAnswerFailsTheStart) {
    GError* error = nullptr;
    GDBusConnection* squatter = g_dbus_connection_new_for_address_sync(
        bus_->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(squatter, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kBusName, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);

    auto claimed = SingleInstance::claim(kBusName, {{"trelvin://import?x=1"}, "/"}, nullptr, options());
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().find("did not take this start"), std::string::npos) << claimed.error();

    g_dbus_connection_close_sync(squatter, nullptr, nullptr);
    g_object_unref(squatter);
}

TEST(SingleInstanceWithoutBus, RunsAloneAndSaysWhy) {
    auto claimed = SingleInstance::claim(kBusName, {}, nullptr, {"unix:path=/nonexistent/trelvin-bus"});
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ((*claimed)->role(), SingleInstance::Role::Alone);
    EXPECT_NE((*claimed)->reason().find("no session bus"), std::string::npos) << (*claimed)->reason();
}

TEST(SingleInstanceArguments, ThisStartIsReadFromTheCommandLine) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    args.erase(args.begin());
    const SecondStart start = trelvin::desktop::this_start();
    EXPECT_EQ(start.args, args);
    EXPECT_EQ(start.cwd, std::filesystem::current_path().string());
}

// The page's event hook is replaced, so the front-end does not take the
// links itself before the test does.
constexpr const char* kRecordEventsJs =
    "window.__seen = []; window.__TRELVIN_EVENTS__ = b => b.forEach(e => window.__seen.push(e.event));"
    "return null";

constexpr const char* kWaitLinksOpenedJs =
    "for (let i = 0; i < 2000 && !window.__seen.includes('links-opened'); i++)"
    "  await new Promise(r => setTimeout(r, 5));"
    "return window.__seen";

class SecondStartOfTheApp : public trelvin::testing::AppSession {
protected:
    // A menu bar on the bus: closing the main window only hides it.
    SecondStartOfTheApp() : AppSession({.menu_bar = true, .start_app = true}) {}

    void SetUp() override {
        AppSession::SetUp();
        if (!ready()) return;
        auto recording = app_->eval(kRecordEventsJs);
        ASSERT_TRUE(recording) << recording.error();
    }

    // What the first was started with, its control socket included: a
    // second start must leave that alone.
    trelvin::testing::ChildOptions same_environment() const {
        trelvin::testing::ChildOptions options;
        options.env = app_->environment();
        return options;
    }

    // Whether the first still listens at its control socket's path.
    bool control_socket_answers() const {
        const std::string path = app_->control_socket().string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return connected;
    }

    json windows() { return request({{"op", "windows"}})["windows"]; }

    std::optional<bool> main_visible() {
        for (const auto& w : windows())
            if (w["label"] == "main") return w["visible"].get<bool>();
        return std::nullopt;
    }

    // The X server learns of a map or unmap a moment after the answer.
    bool main_becomes(bool visible) {
        return trelvin::testing::read_until([&] { return main_visible(); },
                                            [&](std::optional<bool> now) { return now == visible; }, 500,
                                            std::chrono::milliseconds(10)) == visible;
    }

    // The links the page takes from the backend.
    json take_links() { return invoke("take_opened_links")["value"]; }

    void expect_link_arrived() {
        auto seen = app_->eval(kWaitLinksOpenedJs);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_NE(seen->dump().find("\"links-opened\""), std::string::npos) << seen->dump();
        EXPECT_EQ(take_links(), json::array({"trelvin://import?x=1"}));
    }
};

TEST_F(SecondStartOfTheApp, AnImportLinkIsHandedToTheFirstAndTheSecondEnds) {
    auto second = trelvin::testing::run_trelvin({"trelvin://import?x=1"}, same_environment());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->timed_out);
    EXPECT_EQ(second->exit_code, 0) << second->err;

    EXPECT_EQ(windows().size(), 1u) << windows().dump();
    EXPECT_TRUE(control_socket_answers());
    expect_link_arrived();
    EXPECT_EQ(main_visible(), true);
}

TEST_F(SecondStartOfTheApp, WithoutArgumentsItShowsTheHiddenMainWindow) {
    auto closed = app_->request({{"op", "close"}, {"window", "main"}});
    ASSERT_TRUE(closed && (*closed)["ok"] == true);
    ASSERT_TRUE(main_becomes(false)) << windows().dump();

    auto second = trelvin::testing::run_trelvin({}, same_environment());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->exit_code, 0) << second->err;
    EXPECT_TRUE(main_becomes(true)) << windows().dump();
    EXPECT_EQ(take_links(), json::array());
}

class AppWithoutSessionBus : public trelvin::testing::AppSession {};

TEST_F(AppWithoutSessionBus, WarnsAndRunsAlone) {
    AppOptions options;
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string()}};
    ASSERT_NO_FATAL_FAILURE(start_app(options));
    EXPECT_NE(
        app_->stderr_text().find("warning: running without the check for a running Trelvin: no session bus"),
        std::string::npos)
        << app_->stderr_text();
}

// The trelvin processes among this process's children, other than the first.
std::vector<pid_t> adopted_trelvins(pid_t first) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        const pid_t id = static_cast<pid_t>(std::stoi(pid));
        if (comm == "trelvin" && ppid == ::getpid() && id != first) found.push_back(id);
    }
    return found;
}

// The desktop opens the link through the handler the first registered: the
// second instance it starts ends with status 0 and the link reaches the first.
TEST_F(SecondStartOfTheApp, GioOpenOfALinkReachesTheFirst) {
    // The instance gio starts is orphaned at once; this process adopts it so
    // that its exit status can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unset {
        ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unset;

    auto opened =
        trelvin::testing::run_child("/usr/bin/gio", {"open", "trelvin://import?x=1"}, same_environment());
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_EQ(opened->exit_code, 0) << opened->err;

    std::vector<pid_t> second;
    for (int i = 0; i < 3000 && second.empty(); ++i) {
        second = adopted_trelvins(app_->pid());
        if (second.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(second.size(), 1u) << "gio started no second instance";
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 6000 && reaped == 0; ++i) {
        reaped = ::waitpid(second[0], &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reaped, second[0]) << "the second instance did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    expect_link_arrived();
}

}  // namespace
