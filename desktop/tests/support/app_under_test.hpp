#pragma once
// The application started for an end-to-end test: a real `trelvin` process
// on a private X server, driven through its test control socket (builds
// configured with TRELVIN_TEST_HOOKS). Standard error goes to a file the
// test can read while the process runs.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/child.hpp"
#include "support/session_bus.hpp"

namespace trelvin::testing {

// Changes to the test's environment for a child: set NAME to the value, or
// remove it when the value is none. Applied in order.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct AppOptions {
    // Changes to the test's environment for the child, after the ones that
    // put it on its display, bus and control socket.
    EnvChanges env{};
    // A program and its arguments that start trelvin (prlimit, say).
    std::vector<std::string> wrapper{};
    // Arguments given to trelvin after its name.
    std::vector<std::string> args{};
    // The session bus the application uses; empty: a private one of its own,
    // so that applications of other tests are never its "first instance".
    std::string bus_address{};
};

class AppUnderTest {
public:
    // Starts bin/trelvin on `display` with its control socket and standard
    // error in `work_dir`.
    static std::expected<std::unique_ptr<AppUnderTest>, std::string> start(
        const std::string& display, const std::filesystem::path& work_dir, AppOptions options = {});
    ~AppUnderTest();

    // One request on the control socket and its answer. Connects on first
    // use, waiting for the application to listen.
    std::expected<nlohmann::ordered_json, std::string> request(
        const nlohmann::ordered_json& request, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The value of an async function body run in the main window's page;
    // fails with the error text when the answer is not ok.
    std::expected<nlohmann::ordered_json, std::string> eval(const std::string& body);
    // Waits until the main window's page has loaded and run its scripts.
    std::expected<void, std::string> wait_loaded();

    std::string stderr_text() const;
    pid_t pid() const { return child_.pid(); }
    // The session bus the application was started on.
    const std::string& bus_address() const { return bus_address_; }
    // The changes to the test's environment it was started with, so that a
    // second start can be made in the same surroundings.
    const EnvChanges& environment() const { return environment_; }
    const std::filesystem::path& control_socket() const { return socket_path_; }
    bool running();
    // None when it still runs after `timeout`.
    std::optional<process::ExitStatus> wait(std::chrono::milliseconds timeout);

private:
    AppUnderTest() = default;
    std::expected<void, std::string> connect(std::chrono::milliseconds timeout);

    std::unique_ptr<SessionBus> bus_;  // outlives the child: declared first
    std::string bus_address_;
    EnvChanges environment_;
    process::Child child_;
    std::filesystem::path socket_path_;
    std::filesystem::path stderr_path_;
    int control_ = -1;
    std::string buffered_;
};

}  // namespace trelvin::testing
