#pragma once
// What the tests that run the real application share: the fixture that puts
// a private X server (and, on request, a window manager and a session bus of
// the test's own) around the application, and the ways they drive it: the
// control socket, the page's own calls and the X tools.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/app_under_test.hpp"
#include "support/session_bus.hpp"
#include "support/status_watcher.hpp"
#include "support/window_manager.hpp"
#include "support/x_server.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

// Why this build cannot run the application in a test (no window shell or
// no test hooks); none when it can.
std::optional<std::string> app_unavailable();

// Defines `call(command, args = {}, options = {})` in a page, calling a
// command as the front-end's ipc module does: {ok, value}, an empty answer
// read as null. `options.headers` add to the headers, `options.noKey` leaves
// the IPC key out and `options.body` is sent instead of the arguments.
inline constexpr const char* kPageCallJs = R"(
const call = async (command, args = {}, options = {}) => {
  const headers = {'Content-Type': 'application/json', 'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__,
                   ...(options.headers || {})};
  if (options.noKey) delete headers['Trelvin-Ipc-Key'];
  const r = await fetch('ipc://localhost/' + encodeURIComponent(command),
                        {method: 'POST', headers, body: options.body ?? JSON.stringify(args)});
  const text = await r.text();
  return {ok: r.ok, value: text === '' ? null : JSON.parse(text)};
};
)";

// Records the event batches a page gets in window.__seen, ahead of the
// front-end's own hook. The front-end's script can still be starting when
// the load is reported, so a hook it installs later is kept behind the
// recorder; until then batches wait in the queue the front-end drains.
inline constexpr const char* kRecordEventsJs = R"(
window.__seen = [];
let inner = window.__TRELVIN_EVENTS__;
const recorder = batch => {
  window.__seen.push(...batch);
  if (inner) inner(batch);
  else (window.__TRELVIN_PENDING__ || (window.__TRELVIN_PENDING__ = [])).push(...batch);
};
Object.defineProperty(window, '__TRELVIN_EVENTS__', {
  configurable: true, get: () => recorder, set: f => { inner = f; } });
return null;
)";

// Starts the application and waits until its main page has loaded; the
// failure says what went wrong, with the application's standard error.
std::expected<std::unique_ptr<AppUnderTest>, std::string> start_loaded_app(
    const std::string& display, const std::filesystem::path& work_dir, AppOptions options = {});

// Reads with `read` until `done` holds of the reading, at most `tries`
// times, `nap` apart, and gives the last reading: the X server, the window
// manager and the page act a moment after the application answered.
template <typename Read, typename Done>
auto read_until(Read read, Done done, int tries,
                std::chrono::milliseconds nap = std::chrono::milliseconds(20)) {
    auto value = read();
    for (int i = 1; i < tries && !done(value); ++i) {
        std::this_thread::sleep_for(nap);
        value = read();
    }
    return value;
}

// What a fixture puts up besides the X server.
struct AppNeeds {
    // Focus, stacking and the close button behave as on a desktop.
    bool window_manager = false;
    // A bus the application shares with the test's own peers; otherwise
    // the application gets a private one of its own.
    bool session_bus = false;
    // A menu bar on that bus (a StatusNotifier watcher with a host), so
    // that closing the main window only hides it. Implies session_bus.
    bool menu_bar = false;
    // The application, with the default options, started by SetUp.
    bool start_app = false;
    // The X server's screen, as Xvfb takes it.
    std::string screen = "1600x1200x24";
};

// Fixture of the tests that run the application: every test is skipped in
// builds that cannot run it. Answers come back as nlohmann::json, so that
// tests compare them as values whatever key order the page chose.
class AppSession : public HomeTest {
protected:
    explicit AppSession(AppNeeds needs = {}) : needs_(needs) {}
    void SetUp() override;
    // Ends the application before the fixture's own peers go.
    void TearDown() override;

    // For fixtures that add to SetUp: whether it got everything going.
    static bool ready() { return !IsSkipped() && !HasFatalFailure(); }

    // Starts the application on this display (and this bus, when the fixture
    // has one and `options` name none) and waits until its page has loaded.
    void start_app(AppOptions options = {});
    // Starts it on the bus scripts/test runs the tests in, where its keyring
    // is. The application claims its single-instance name on that bus, so
    // the tests that do this take turns: a second one would hand over to the
    // first and end.
    void start_app_on_test_bus();

    // One request on the control socket and its answer; null, and a failure
    // of the test, when none came.
    nlohmann::json request(const nlohmann::ordered_json& request);
    // The same, and the answer must be ok.
    nlohmann::json ok(const nlohmann::ordered_json& request);
    // The value of an async function body run in the main window's page,
    // where kPageCallJs defined call().
    nlohmann::json eval(const std::string& body);
    // {ok, value} of the page's call of `command` with `args` as its body.
    nlohmann::json invoke(const std::string& command,
                          const nlohmann::ordered_json& args = nlohmann::ordered_json::object());

    // The output of a shell command line run against this display (xdotool,
    // xwininfo, xprop); it must succeed.
    std::string x_tool(const std::string& command_line);
    // Presses the keys (xdotool's names, space-separated) on this display.
    void press(const std::string& keys);
    // Moves the held pointer by (dx, dy) in `steps` equal steps, then lets go.
    void drag_held_pointer(int dx, int dy, int steps);

    std::unique_ptr<XServer> x_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<StatusWatcher> menu_bar_;
    std::unique_ptr<AppUnderTest> app_;

private:
    AppNeeds needs_;
    int test_bus_turn_ = -1;  // the lock held while our app is on the test's bus
};

}  // namespace trelvin::testing
