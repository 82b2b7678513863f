/*
 * Puts an X server and the optional peers around the application, starts it and passes a test's
 * orders on by three routes: the control socket, scripts in its page, and X command-line tools.
 * SetUp() works from the outside in, because the application needs the display and bus address of
 * what was started before it; TearDown() ends the application first. invoke() builds a script for
 * eval(), and ok() checks what request() brought back. A request or script that fails is recorded
 * as a test failure and gives null, so the test body runs on unless it checks.
 */
#include "support/app_session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "error/try.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

std::optional<std::string> app_unavailable() {
#if TRELVIN_SANITIZE
    // The GL driver's configuration reader (Mesa) deadlocks in the
    // sanitizer's regexec while the window system starts.
    return "the application does not start under the sanitizers: the GL driver deadlocks at start";
#elif TRELVIN_HAS_SHELL && TRELVIN_TEST_HOOKS
    return std::nullopt;
#else
    return "this build has no window shell or no test hooks (configure with "
           "-DTRELVIN_BUILD_SHELL=ON -DTRELVIN_TEST_HOOKS=ON)";
#endif
}

std::expected<std::unique_ptr<AppUnderTest>, std::string> start_loaded_app(
    const std::string& display, const std::filesystem::path& work_dir, AppOptions options) {
    auto app = TRY(AppUnderTest::start(display, work_dir, std::move(options)));
    if (auto loaded = app->wait_loaded(); !loaded)
        return std::unexpected(loaded.error() + "\n" + app->stderr_text());
    return app;
}

void AppSession::SetUp() {
    // The skip returns from SetUp() only; googletest then leaves out the test body but still runs
    // TearDown(), which therefore has to cope with an empty app_.
    if (auto why = app_unavailable()) GTEST_SKIP() << *why;
    auto x = XServer::start(needs_.screen);
    ASSERT_TRUE(x) << x.error();
    x_ = std::move(*x);
    if (needs_.window_manager) {
        auto wm = WindowManager::start(x_->display());
        ASSERT_TRUE(wm) << wm.error();
        wm_ = std::move(*wm);
    }
    // The watcher below needs an address to join, so asking for a menu bar alone also brings up
    // the bus.
    if (needs_.session_bus || needs_.menu_bar) {
        auto bus = SessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
    }
    if (needs_.menu_bar) {
        auto watcher = StatusWatcher::start(bus_->address());
        ASSERT_TRUE(watcher) << watcher.error();
        menu_bar_ = std::move(*watcher);
    }
    if (needs_.start_app) start_app();
}

void AppSession::TearDown() {
    app_.reset();
    // Closing the descriptor gives up the lock. It comes after app_.reset(), or the next test
    // could take its turn while this application still holds its name on the bus.
    if (test_bus_turn_ >= 0) ::close(test_bus_turn_);
    test_bus_turn_ = -1;
}

void AppSession::start_app_on_test_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = bus != nullptr ? bus : "";
    // A second start in the same test keeps its turn. Opening the file again would make a separate
    // lock owner, and flock() would then wait for this very process.
    if (test_bus_turn_ < 0) {
        // One lock per bus, so separate test runs do not wait on each other;
        // in /tmp, since each test has a TMPDIR of its own.
        const auto lock = std::filesystem::path("/tmp") /
                          ("trelvin-test-bus-" + std::to_string(std::hash<std::string>{}(address)) + ".lock");
        // A flock() lock lasts while any copy of the descriptor is open, so O_CLOEXEC keeps
        // started programs from holding it past TearDown().
        test_bus_turn_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(test_bus_turn_, 0) << lock << ": " << std::strerror(errno);
        while (::flock(test_bus_turn_, LOCK_EX) != 0)
            ASSERT_EQ(errno, EINTR) << lock << ": " << std::strerror(errno);
    }
    start_app({.bus_address = address});
}

void AppSession::start_app(AppOptions options) {
    if (options.bus_address.empty() && bus_) options.bus_address = bus_->address();
    auto app = start_loaded_app(x_->display(), home_.root(), std::move(options));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
}

nlohmann::json AppSession::request(const nlohmann::ordered_json& request) {
    if (!app_) {
        ADD_FAILURE() << "no application is running for " << request.dump();
        return nlohmann::json();
    }
    auto answer = app_->request(request);
    EXPECT_TRUE(answer) << request.dump() << ": " << answer.error();
    return answer ? nlohmann::json(*answer) : nlohmann::json();
}

nlohmann::json AppSession::ok(const nlohmann::ordered_json& request) {
    nlohmann::json answer = this->request(request);
    // is_object() is tested first because value() throws on anything else, such as the null of a
    // failed request.
    EXPECT_TRUE(answer.is_object() && answer.value("ok", false)) << request.dump() << " -> " << answer.dump();
    return answer;
}

nlohmann::json AppSession::eval(const std::string& body) {
    if (!app_) {
        ADD_FAILURE() << "no application is running for the page script";
        return nlohmann::json();
    }
    auto value = app_->eval(kPageCallJs + body);
    EXPECT_TRUE(value) << value.error() << "\n" << app_->stderr_text();
    return value ? nlohmann::json(*value) : nlohmann::json();
}

// Dumping twice makes the JSON text a JavaScript string literal: {"a":1} becomes "{\"a\":1}",
// which call() sends unchanged as options.body.
nlohmann::json AppSession::invoke(const std::string& command, const nlohmann::ordered_json& args) {
    // The arguments go as the very text they dump to, not through the page.
    return eval("return await call(" + nlohmann::json(command).dump() +
                ", null, {body: " + nlohmann::json(args.dump()).dump() + "});");
}

// In a shell, the DISPLAY assignment reaches only the first command of the line, not later ones in
// a pipe or list.
std::string AppSession::x_tool(const std::string& command_line) {
    auto run = run_script("DISPLAY=" + x_->display() + " " + command_line);
    EXPECT_TRUE(run && run->exit_code == 0)
        << command_line << ": " << (run ? run->err : run.error().message());
    return run ? run->out : "";
}

void AppSession::press(const std::string& keys) { x_tool("xdotool key " + keys); }

// The caller has already pressed button 1. Steps are whole pixels, so dx and dy should be
// multiples of `steps`: 100 in 8 steps moves 12 at a time, 96 in all. The "--" keeps a negative
// offset from being read as an option.
void AppSession::drag_held_pointer(int dx, int dy, int steps) {
    for (int step = 1; step <= steps; ++step)
        x_tool("xdotool mousemove_relative -- " + std::to_string(dx / steps) + " " +
               std::to_string(dy / steps));
    x_tool("xdotool mouseup 1");
}

}  // namespace trelvin::testing
