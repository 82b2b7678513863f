/*
 * Starts a dbus-daemon and waits until it has printed its address, then offers helpers for the
 * peers that meet on that bus. A peer connects with connect_to_bus(), may claim a name with
 * own_bus_name(), and ends with close_peer(), which also releases the connection. variant_json()
 * turns what such peers read into JSON that a test can compare. The calls here block the calling
 * thread until the bus answers or the call fails.
 */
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
        // The time left is worked out anew on each pass, so output in small pieces or an
        // interrupted poll cannot stretch the 30 seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("dbus-daemon did not report an address");
        pollfd p{child->stdout_fd(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the time ran out; a negative value here is a poll error other than EINTR.
        if (ready <= 0) return std::unexpected("dbus-daemon did not report an address");
        char buf[512];
        ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
        // Zero is end of file: the daemon closed its output, so no newline can follow.
        if (n <= 0) return std::unexpected("dbus-daemon ended before it reported an address");
        // One read may bring only part of the line, so pieces are gathered until a newline shows
        // up.
        address.append(buf, static_cast<std::size_t>(n));
    }
    // Drops the newline and whatever came after it in the same read.
    address.resize(address.find('\n'));
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<SessionBus>(new SessionBus(std::move(*child), std::move(address)));
}

GDBusConnection* connect_to_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

std::expected<void, std::string> own_bus_name(GDBusConnection* connection, const char* name) {
    GError* error = nullptr;
    // Flag 4 asks not to be queued, so a name that is taken gives an answer at once instead of a
    // place in line. The call consumes the floating arguments.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot own " + std::string(name) + ": " + text);
    }
    guint32 owned = 0;
    g_variant_get(reply, "(u)", &owned);
    g_variant_unref(reply);
    // Reply 1 means that this connection became the primary owner.
    if (owned != 1) return std::unexpected(std::string(name) + " has another owner");
    return {};
}

// A failed call also gives false, so false alone does not prove that the bus was reached.
bool name_has_owner(GDBusConnection* connection, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean yes = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &yes);
        g_variant_unref(reply);
    }
    return yes != FALSE;
}

void close_peer(GDBusConnection* connection, guint object) {
    if (connection == nullptr) return;
    // The object goes first, while the connection is still open; 0 means that none was registered.
    if (object != 0) g_dbus_connection_unregister_object(connection, object);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

// Works by recursion and only borrows `v`. Each child taken out below is a new reference, released
// once its JSON has been built.
nlohmann::ordered_json variant_json(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        nlohmann::ordered_json out = variant_json(inner);
        g_variant_unref(inner);
        return out;
    }
    switch (g_variant_classify(v)) {
        case G_VARIANT_CLASS_BOOLEAN:
            return g_variant_get_boolean(v) != FALSE;
        case G_VARIANT_CLASS_BYTE:
            return g_variant_get_byte(v);
        case G_VARIANT_CLASS_INT16:
            return g_variant_get_int16(v);
        case G_VARIANT_CLASS_UINT16:
            return g_variant_get_uint16(v);
        case G_VARIANT_CLASS_INT32:
            return g_variant_get_int32(v);
        case G_VARIANT_CLASS_UINT32:
            return g_variant_get_uint32(v);
        case G_VARIANT_CLASS_INT64:
            return g_variant_get_int64(v);
        case G_VARIANT_CLASS_UINT64:
            return g_variant_get_uint64(v);
        case G_VARIANT_CLASS_DOUBLE:
            return g_variant_get_double(v);
        case G_VARIANT_CLASS_STRING:
        case G_VARIANT_CLASS_OBJECT_PATH:
        case G_VARIANT_CLASS_SIGNATURE:
            return g_variant_get_string(v, nullptr);
        // What is left is treated as a container and walked child by child.
        default:
            break;
    }
    // The type decides, not the content: an empty a{sv} becomes {} and an empty as becomes []. A
    // dictionary with other keys, such as a{us} holding 1: "x", becomes [[1, "x"]].
    const bool dict = g_variant_type_is_subtype_of(g_variant_get_type(v), G_VARIANT_TYPE("a{s*}"));
    nlohmann::ordered_json out = dict ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
        GVariant* child = g_variant_get_child_value(v, i);
        if (dict) {
            GVariant* key = g_variant_get_child_value(child, 0);
            GVariant* value = g_variant_get_child_value(child, 1);
            // The key text belongs to `key`, so it is copied into the object before `key` is
            // released. A repeated key keeps its last value.
            out[g_variant_get_string(key, nullptr)] = variant_json(value);
            g_variant_unref(key);
            g_variant_unref(value);
        } else {
            out.push_back(variant_json(child));
        }
        g_variant_unref(child);
    }
    return out;
}

}  // namespace trelvin::testing
