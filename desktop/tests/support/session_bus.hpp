#pragma once
// A private D-Bus session bus for one test: the application under test owns
// its single-instance name there, and test peers (a notification server, a
// menu-bar watcher) meet it there, without touching other tests.
#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "process/child.hpp"

namespace trelvin::testing {

class SessionBus {
public:
    // Fails when dbus-daemon is missing or does not come up. A `config`
    // file replaces the daemon's own session configuration.
    static std::expected<std::unique_ptr<SessionBus>, std::string> start(
        const std::filesystem::path& config = {});

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    SessionBus(process::Child child, std::string address)
        : child_(std::move(child)), address_(std::move(address)) {}

    process::Child child_;
    std::string address_;
};

// A new client connection to the bus at `address`; null when it cannot be
// made. The caller owns it.
GDBusConnection* connect_to_bus(const std::string& address);

}  // namespace trelvin::testing
