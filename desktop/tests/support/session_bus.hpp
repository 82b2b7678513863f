#pragma once
// A private D-Bus session bus for one test: the application under test owns
// its single-instance name there, and test peers (a notification server, a
// menu-bar watcher) meet it there, without touching other tests.
#include <expected>
#include <memory>
#include <string>

#include "process/child.hpp"

namespace trelvin::testing {

class SessionBus {
public:
    // Fails when dbus-daemon is missing or does not come up.
    static std::expected<std::unique_ptr<SessionBus>, std::string> start();

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    SessionBus(process::Child child, std::string address)
        : child_(std::move(child)), address_(std::move(address)) {}

    process::Child child_;
    std::string address_;
};

}  // namespace trelvin::testing
