#pragma once
// A private D-Bus session bus for one test: the application under test owns
// its single-instance name there, and test peers (a notification server, a
// menu-bar watcher) meet it there, without touching other tests.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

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

// Makes the connection the only owner of `name`; fails when it cannot.
std::expected<void, std::string> own_bus_name(GDBusConnection* connection, const char* name);

// Whether `name` has an owner on the connection's bus now.
bool name_has_owner(GDBusConnection* connection, const char* name);

// A value read off the bus as JSON: numbers, strings and booleans as
// themselves, a{s…} as an object, other containers as arrays, variants
// unwrapped.
nlohmann::ordered_json variant_json(GVariant* value);

// A test peer's end: its object taken off the bus (when it has one), then
// its connection closed and let go.
void close_peer(GDBusConnection* connection, guint object);

}  // namespace trelvin::testing
