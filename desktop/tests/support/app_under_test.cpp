/*
 * Launches trelvin as a child process and talks to it over a Unix socket, one line of JSON for
 * each request and each answer. start() returns as soon as the process is spawned; the first
 * request() connects, retrying until the application listens. eval() and wait_loaded() are built
 * on request(), so they share its connection and its buffer of bytes read but not yet used. The
 * destructor closes the connection and ends a child that has not been seen to end.
 */
#include "support/app_under_test.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "error/try.hpp"
#include "testing/run_child.hpp"
#include "util/fs.hpp"

namespace trelvin::testing {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Never negative, since poll() takes a negative timeout as no limit: a deadline passed 5 ms ago
// gives 0, which only looks at what is ready.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::expected<std::unique_ptr<AppUnderTest>, std::string> AppUnderTest::start(
    const std::string& display, const std::filesystem::path& work_dir, AppOptions options) {
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<AppUnderTest> app(new AppUnderTest());
    app->socket_path_ = work_dir / "control.sock";
    app->stderr_path_ = work_dir / "stderr.txt";

    app->bus_address_ = options.bus_address;
    if (app->bus_address_.empty()) {
        auto bus = TRY(SessionBus::start());
        app->bus_ = std::move(bus);
        app->bus_address_ = app->bus_->address();
    }

    // WAYLAND_DISPLAY and GDK_BACKEND are removed because GTK could otherwise open its window on
    // the developer's own desktop instead of on `display`.
    app->environment_ = {{"DISPLAY", display},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"DBUS_SESSION_BUS_ADDRESS", app->bus_address_},
                         {"GDK_BACKEND", std::nullopt},
                         {"NO_AT_BRIDGE", "1"},
                         {"TRELVIN_TEST_CONTROL", app->socket_path_.string()}};
    // Appended last, so an entry in options.env overrides one of the same name above when the loop
    // below applies them in order.
    app->environment_.insert(app->environment_.end(), options.env.begin(), options.env.end());
    process::Environment env = process::Environment::current();
    for (const auto& [name, value] : app->environment_) {
        if (value)
            env.set(name, *value);
        else
            env.remove(name);
    }

    process::Command cmd;
    const std::string program = bin_path("trelvin").string();
    if (options.wrapper.empty()) {
        cmd.program = program;
    } else {
        // The wrapper becomes the program and trelvin one of its arguments: {"prlimit",
        // "--nofile=64"} runs prlimit --nofile=64 trelvin, followed by options.args. child_ is
        // then the process started from the wrapper.
        cmd.program = options.wrapper.front();
        cmd.args.assign(options.wrapper.begin() + 1, options.wrapper.end());
        cmd.args.push_back(program);
    }
    cmd.args.insert(cmd.args.end(), options.args.begin(), options.args.end());
    cmd.env = std::move(env);
    // O_TRUNC drops the text of an earlier start in the same work_dir, so stderr_text() shows this
    // run alone.
    int err = ::open(app->stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) return std::unexpected("cannot create " + app->stderr_path_.string());
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::fd(err);
    // The child writes through its own copy, so this process closes the descriptor whether or not
    // the spawn worked.
    auto child = process::Child::spawn(cmd);
    ::close(err);
    if (!child) return std::unexpected("cannot start trelvin: " + child.error().message());
    app->child_ = std::move(*child);
    return app;
}

AppUnderTest::~AppUnderTest() {
    if (control_ >= 0) ::close(control_);
    // An object can be destroyed before anything was spawned, when start() fails early, and a
    // child whose exit status is known has nothing left to end.
    if (child_.pid() > 0 && !child_.status()) (void)child_.kill_group(std::chrono::seconds(5));
}

std::expected<void, std::string> AppUnderTest::connect(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and the last byte is left alone, so the path stays terminated. sun_path is
    // short (108 bytes on Linux), so work_dir must leave room for the socket's name.
    std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
    for (;;) {
        // Each try takes a new socket, because POSIX leaves the state of one whose connect()
        // failed unspecified.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            control_ = fd;
            return {};
        }
        ::close(fd);
        // Checked before the deadline, so an application that died at start is reported at once
        // with its standard error instead of after the full timeout.
        if (!running()) return std::unexpected("trelvin ended before it listened: " + stderr_text());
        if (Clock::now() >= deadline) return std::unexpected("trelvin did not open its control socket");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::expected<json, std::string> AppUnderTest::request(const json& req, std::chrono::milliseconds timeout) {
    // Set before connecting, so both share one allowance: if connecting takes 15 of 60 seconds, 45
    // remain for the answer.
    const auto deadline = Clock::now() + timeout;
    if (control_ < 0) TRY_VOID(connect(timeout));
    const std::string line = req.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        // send() may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error here; without it SIGPIPE would end the whole test program.
        ssize_t n = ::send(control_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string("control send: ") + std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }
    for (;;) {
        // Looks in the buffer before waiting, as one read may bring several lines or half of one.
        // Only the text up to the newline is taken; the rest stays in buffered_ for the next call.
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string answer = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            // With exceptions turned off, bad JSON comes back as a discarded value and can be
            // reported as an ordinary error.
            auto parsed = json::parse(answer, nullptr, false);
            if (parsed.is_discarded()) return std::unexpected("control answer is not JSON: " + answer);
            return parsed;
        }
        pollfd p{control_, POLLIN, 0};
        // The time left is worked out anew on each pass, so interruptions and partial answers do
        // not extend the wait.
        int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return std::unexpected("no answer to " + req.dump());
        char buf[65536];
        ssize_t n = ::read(control_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("control socket closed; stderr: " + stderr_text());
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::expected<json, std::string> AppUnderTest::eval(const std::string& body) {
    auto answer = TRY(request({{"op", "eval"}, {"window", "main"}, {"body", body}}));
    if (!answer.value("ok", false)) return std::unexpected(answer.value("error", std::string("failed")));
    // On this non-const object, operator[] adds a null for a missing key, so an ok answer without
    // "value" gives null.
    return answer["value"];
}

// Two waits in turn: the application's word that the load finished, then the document's own state.
// The script asks readyState first because the load event does not fire again for a page that is
// already complete.
std::expected<void, std::string> AppUnderTest::wait_loaded() {
    auto answer = TRY(request({{"op", "wait_loaded"}, {"window", "main"}}));
    if (!answer.value("ok", false)) return std::unexpected(answer.value("error", std::string("failed")));
    // The web view may report the load finished before the page's module
    // scripts ran; the document's own load event comes after them.
    TRY_VOID(
        eval("if (document.readyState !== 'complete')"
             "  await new Promise(r => addEventListener('load', r, {once: true}));"
             "return document.readyState"));
    return {};
}

// A file that cannot be read gives an empty text, so callers can add this to an error message
// without a check of their own.
std::string AppUnderTest::stderr_text() const {
    auto text = util::read_file(stderr_path_);
    return text ? *text : std::string();
}

// An exit status already recorded settles it. Otherwise try_wait() is asked, and a failed query
// counts as not running, which lets connect() stop instead of retrying.
bool AppUnderTest::running() {
    if (child_.status()) return false;
    auto status = child_.try_wait();
    return status && !*status;
}

std::optional<process::ExitStatus> AppUnderTest::wait(std::chrono::milliseconds timeout) {
    auto status = child_.wait_for(timeout);
    if (!status) return std::nullopt;
    return *status;
}

}  // namespace trelvin::testing
