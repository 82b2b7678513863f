/*
 * Runs Xvfb as a child process and reads the display number from its stdout under one 30-second
 * deadline, handing back an object that owns the process and its ":N" name.
 */
#include "support/x_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace trelvin::testing {

std::expected<std::unique_ptr<XServer>, std::string> XServer::start(const std::string& screen) {
    process::Command cmd;
    cmd.program = "Xvfb";
    // Xvfb writes the display number it took to descriptor 1 once it listens.
    cmd.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    cmd.env = process::Environment::current();
    cmd.stderr_io = process::Stdio::null();
    auto child = process::Child::spawn(cmd);
    if (!child) return std::unexpected("cannot start Xvfb: " + child.error().message());

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A read may bring only part of the number, so "1" then "07\n" is gathered until the newline
    // proves it whole.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked before poll, which would take a negative timeout as waiting forever.
        if (left.count() <= 0) return std::unexpected("Xvfb did not report a display");
        pollfd p{child->stdout_fd(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected("Xvfb did not report a display");
        char buf[64];
        ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
        // Zero is end of file: nothing holds the pipe's write end any more.
        if (n <= 0) return std::unexpected("Xvfb ended before it reported a display");
        number.append(buf, static_cast<std::size_t>(n));
    }
    number.resize(number.find('\n'));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<XServer>(new XServer(std::move(*child), ":" + number));
}

}  // namespace trelvin::testing
