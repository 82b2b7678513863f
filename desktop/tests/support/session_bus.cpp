#include "support/session_bus.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace trelvin::testing {

std::expected<std::unique_ptr<SessionBus>, std::string> SessionBus::start(
    const std::filesystem::path& config) {
    process::Command cmd;
    cmd.program = "dbus-daemon";
    // The daemon prints its address on descriptor 1 once it listens.
    cmd.args = {config.empty() ? "--session" : "--config-file=" + config.string(), "--nofork", "--nosyslog",
                "--print-address=1"};
    cmd.env = process::Environment::current();
    cmd.stderr_io = process::Stdio::null();
    auto child = process::Child::spawn(cmd);
    if (!child) return std::unexpected("cannot start dbus-daemon: " + child.error().message());

    std::string address;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (address.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("dbus-daemon did not report an address");
        pollfd p{child->stdout_fd(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected("dbus-daemon did not report an address");
        char buf[512];
        ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
        if (n <= 0) return std::unexpected("dbus-daemon ended before it reported an address");
        address.append(buf, static_cast<std::size_t>(n));
    }
    address.resize(address.find('\n'));
    return std::unique_ptr<SessionBus>(new SessionBus(std::move(*child), std::move(address)));
}

GDBusConnection* connect_to_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace trelvin::testing
