/*
 * Claiming a name runs synchronously: connect to the bus, register the object that takes later
 * starts, then ask for the name and, if it is taken, call its owner. On the owner's side
 * on_method_call unpacks the start and asks the daemon for the caller's uid, and on_caller_uid
 * checks it, runs the listener and answers. Both sides share Core, which holds the connection, the
 * registration and the listener. Callbacks reach it through weak references, so a release during
 * the uid lookup becomes a closing error, which the calling start takes as a reason to claim
 * again.
 */
#include "platform/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "platform/gerror_text.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

// The bus daemon's RequestName flag and answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kNameExists = 3;
constexpr guint32 kAlreadyOwner = 4;

constexpr int kReleaseTimeoutMs = 1000;
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// Both sides depend on this name: on_caller_uid sends it once the instance is closing, and
// owner_leaving looks for it to decide that another claim is worth trying.
constexpr const char* kClosingError = "io.trelvin.SingleInstance.Error.Closing";
// Five attempts have four pauses between them, so the pauses add at most 400 ms; each hand-over
// can also wait for its own reply timeout.
constexpr int kClaimAttempts = 5;
constexpr auto kClaimPause = std::chrono::milliseconds(100);

// The signature, an array of byte strings and one byte string, must match the "(^aay^ay)" that
// packs and unpacks the call, and the names must match the constants in the header.
constexpr const char* kIntrospection =
    "<node><interface name='io.trelvin.SingleInstance'>"
    "<method name='SecondStart'><arg type='aay' name='args' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/></method>"
    "</interface></node>";

GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node->interfaces[0];
}

GVariant* call_bus_daemon(GDBusConnection* connection, const char* method, GVariant* args,
                          const GVariantType* reply, int timeout_ms, GError** error) {
    return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                       timeout_ms, nullptr, error);
}

}  // namespace

struct SingleInstance::Core {
    GDBusConnection* connection = nullptr;
    bool own_connection = false;  // ours to close, not the shared session bus
    guint registration = 0;
    bool owns_name = false;
    std::string name;
    SecondStartListener listener;

    // The object is unregistered while the connection still exists. A private connection is closed
    // as well, but the shared session bus is only unreferenced, since other code in the process
    // may use it.
    ~Core() {
        unregister();
        if (own_connection) g_dbus_connection_close_sync(connection, nullptr, nullptr);
        if (connection != nullptr) g_object_unref(connection);
    }

    // A second call does nothing: the id becomes 0 as it is handed over, and 0 also tells
    // on_caller_uid that serving has ended.
    void unregister() {
        if (registration != 0)
            g_dbus_connection_unregister_object(connection, std::exchange(registration, 0));
    }
};

namespace {

using CoreRef = std::weak_ptr<SingleInstance::Core>;

// Carries one call across the uid lookup. Each path must answer the invocation exactly once,
// because the g_dbus_method_invocation_return functions take over the reference to it.
struct PendingStart {
    CoreRef core;
    GDBusMethodInvocation* invocation;
    SecondStart start;
};

// Only the same user reaches a session bus, but a bus configured otherwise
// must not let anyone else hand us arguments.
void on_caller_uid(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingStart> pending(static_cast<PendingStart*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        g_dbus_method_invocation_return_dbus_error(
            pending->invocation, kAccessDenied,
            fmt::format("cannot tell who is calling: {}", take_error_text(error)).c_str());
        return;
    }
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    if (uid != ::geteuid()) {
        g_dbus_method_invocation_return_dbus_error(pending->invocation, kAccessDenied,
                                                   "only the same user may hand over a start");
        return;
    }
    auto core = pending->core.lock();
    // release() may have run during the lookup: the core is then gone, or still held elsewhere
    // with its registration cleared.
    if (!core || core->registration == 0) {
        g_dbus_method_invocation_return_dbus_error(pending->invocation, kClosingError,
                                                   "the application is closing");
        return;
    }
    // The listener runs before the answer, so the later start sees success only after it has
    // returned. The local core reference keeps the listener alive even if it calls release().
    if (core->listener) core->listener(std::move(pending->start));
    g_dbus_method_invocation_return_value(pending->invocation, nullptr);
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // The interface has one method; GDBus refuses others and wrong signatures.
    auto pending =
        std::make_unique<PendingStart>(PendingStart{*static_cast<CoreRef*>(data), invocation, SecondStart{}});
    gchar** args = nullptr;
    gchar* cwd = nullptr;
    g_variant_get(parameters, "(^aay^ay)", &args, &cwd);
    for (gchar** a = args; a != nullptr && *a != nullptr; ++a) pending->start.args.emplace_back(*a);
    pending->start.cwd = cwd != nullptr ? cwd : "";
    g_strfreev(args);
    g_free(cwd);
    if (sender == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, kAccessDenied, "the caller has no bus name");
        return;
    }
    // Asked asynchronously, so the main loop does not wait for the daemon. The record now belongs
    // to on_caller_uid, which GDBus calls on failure too.
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixUser", g_variant_new("(s)", sender),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_caller_uid,
                           pending.release());
}

const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};

struct HandOver {
    bool owner_leaving = false;  // the owner is closing or gone: claim again
    std::string message;
};

// Errors of an owner that closes between our request for the name and our
// call: its object is gone, its loop no longer answers, or the name is free.
bool owner_leaving(const GError* error) {
    for (auto code :
         {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_NO_REPLY,
          G_DBUS_ERROR_UNKNOWN_OBJECT, G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_METHOD})
        if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
    // The closing error has no code in G_DBUS_ERROR, so the loop above cannot match it; it is
    // recognised by the remote name kept in the error.
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool closing = remote != nullptr && std::string_view(remote) == kClosingError;
    g_free(remote);
    return closing;
}

std::expected<void, HandOver> hand_over(GDBusConnection* connection, const std::string& name,
                                        const SecondStart& start, std::chrono::milliseconds timeout) {
    std::vector<const gchar*> args;
    for (const auto& a : start.args) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from launching a service for a name that has just become free;
    // that case has to come back as an error and lead to a new claim.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, name.c_str(), std::string(kSingleInstancePath).c_str(),
        std::string(kSingleInstanceInterface).c_str(), std::string(kSecondStartMethod).c_str(),
        g_variant_new("(^aay^ay)", args.data(), start.cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(timeout.count()), nullptr, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
    }
    const bool leaving = owner_leaving(error);
    return std::unexpected(HandOver{leaving, take_error_text(error)});
}

}  // namespace

SecondStart this_start() {
    SecondStart start;
    // Each argument ends with a zero byte, so empty ones survive: "app\0a\0\0" skips "app" and
    // gives "a" and "". If the file cannot be read, the arguments stay empty.
    if (auto cmdline = util::read_file("/proc/self/cmdline")) {
        std::string_view rest = *cmdline;
        bool program = true;
        while (!rest.empty()) {
            const auto end = rest.find('\0');
            std::string_view arg = rest.substr(0, end);
            if (!program) start.args.emplace_back(arg);
            program = false;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    gchar* cwd = g_get_current_dir();
    start.cwd = cwd;
    g_free(cwd);
    return start;
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    std::string_view identifier, const SecondStart& start, SecondStartListener listener,
    const SingleInstanceOptions& options) {
    // Starts out as Alone, so an early return only has to fill in the reason. A core made by then
    // is dropped on return, which undoes the registration and the connection.
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    const std::string name(identifier);
    // g_dbus_is_name also accepts unique names such as ":1.42", which the daemon hands out itself
    // and which cannot be requested.
    if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) {
        self->reason_ = fmt::format("\"{}\" is not a bus name", name);
        return self;
    }

    auto core = std::make_shared<Core>();
    core->name = name;
    core->listener = std::move(listener);
    GError* error = nullptr;
    if (options.bus_address.empty()) {
        core->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
        core->own_connection = true;
        core->connection = g_dbus_connection_new_for_address_sync(
            options.bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    }
    if (core->connection == nullptr) {
        core->own_connection = false;
        self->reason_ = "no session bus: " + take_error_text(error);
        return self;
    }
    // Served before the name is ours, so that no start handed over in between
    // finds nobody answering.
    core->registration = g_dbus_connection_register_object(
        core->connection, std::string(kSingleInstancePath).c_str(), interface_info(), &vtable,
        new CoreRef(core), [](gpointer ref) { delete static_cast<CoreRef*>(ref); }, &error);
    if (core->registration == 0) {
        self->reason_ = "cannot serve on the session bus: " + take_error_text(error);
        return self;
    }

    // The owner may be closing: once it lets go of the name, it is ours.
    std::string last_error;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kClaimPause);
        // Without kDoNotQueue the daemon would queue this connection behind the owner instead of
        // answering kNameExists.
        GVariant* reply =
            call_bus_daemon(core->connection, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
                            G_VARIANT_TYPE("(u)"), -1, &error);
        if (reply == nullptr) {
            self->reason_ = fmt::format("cannot own {} on the session bus: {}", name, take_error_text(error));
            return self;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
            core->owns_name = true;
            self->role_ = Role::First;
            // Only the first instance keeps its core; the other outcomes drop it on return, which
            // stops serving.
            self->core_ = std::move(core);
            return self;
        }
        if (answer != kNameExists) {
            self->reason_ = fmt::format("the session bus answered {} when asked for {}", answer, name);
            return self;
        }
        auto handed = hand_over(core->connection, name, start, options.reply_timeout);
        if (handed) {
            self->role_ = Role::HandedOver;
            return self;
        }
        last_error = std::move(handed.error().message);
        // A refusal from an owner that stays, such as access denied, would not change on another
        // try.
        if (!handed.error().owner_leaving) break;
    }
    return std::unexpected("the running instance did not take this start: " + last_error);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    // The destructor after an explicit release ends here, as does an instance that never became
    // First. The role is not changed by releasing.
    if (!core_) return;
    // The name goes first, so that a start from now on becomes the next
    // first one instead of calling a loop that has stopped.
    if (core_->owns_name) {
        core_->owns_name = false;
        GError* error = nullptr;
        GVariant* reply =
            call_bus_daemon(core_->connection, "ReleaseName", g_variant_new("(s)", core_->name.c_str()),
                            G_VARIANT_TYPE("(u)"), kReleaseTimeoutMs, &error);
        if (reply != nullptr) g_variant_unref(reply);
        g_clear_error(&error);  // the bus lets go of it when the process ends anyway
    }
    // Done explicitly, since a callback may still hold the core; waiting for the last reference
    // would leave the object served until then.
    core_->unregister();
    core_.reset();
}

}  // namespace trelvin::desktop
