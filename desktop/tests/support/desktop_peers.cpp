#include "support/desktop_peers.hpp"

#include <string_view>
#include <thread>

#include "platform/gerror_text.hpp"
#include "support/session_bus.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// GDBus checks incoming calls against this description and refuses an undeclared method or wrong
// argument types itself, so on_method sees nothing but Read and ReadOne with two strings.
constexpr const char* settings_xml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

}  // namespace

std::expected<std::unique_ptr<PortalSettings>, std::string> PortalSettings::start(const std::string& address,
                                                                                  std::uint32_t scheme) {
    std::unique_ptr<PortalSettings> p(new PortalSettings());
    // Set before the object is registered, so even the first call reads the requested scheme.
    p->scheme_ = scheme;
    std::string failure;
    p->loop_.run([&] {
        p->connection_ = connect_to_bus(address);
        if (p->connection_ == nullptr) {
            failure = "cannot reach the session bus";
            return;
        }
        GError* error = nullptr;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(settings_xml, &error);
        if (info == nullptr) {
            failure = desktop::take_error_text(error);
            return;
        }
        // The getter needs no look at the property's name, as version is the one property
        // declared; it is read-only, hence no setter.
        static const GDBusInterfaceVTable vtable{
            &PortalSettings::on_method,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
               gpointer) -> GVariant* { return g_variant_new_uint32(2); },
            nullptr,
            {}};
        // Registered before the name is taken: a client that watches for the name finds the object
        // already there. Calls are delivered to the thread-default context of the registering
        // thread, which is why this runs inside loop_.run.
        p->object_ = g_dbus_connection_register_object(p->connection_, portal_path, info->interfaces[0],
                                                       &vtable, p.get(), nullptr, &error);
        // The registration keeps its own reference to the interface, so the parsed node can go
        // whether or not it succeeded.
        g_dbus_node_info_unref(info);
        if (p->object_ == 0) {
            failure = "cannot offer the settings: " + desktop::take_error_text(error);
            return;
        }
        if (auto owned = own_bus_name(p->connection_, portal_name); !owned) failure = owned.error();
    });
    // On failure p is destroyed on return, so the destructor must cope with a half-built peer:
    // connection_ may still be null and object_ 0.
    if (!failure.empty()) return std::unexpected(failure);
    return p;
}

PortalSettings::~PortalSettings() {
    loop_.run([this] { close_peer(connection_, object_); });
}

void PortalSettings::set_color_scheme(std::uint32_t scheme) {
    // The new value and its signal belong to one job on the loop's thread. on_method runs there
    // too, so a client that reads after seeing the signal gets the new value, and scheme_ needs no
    // lock.
    loop_.run([this, scheme] {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(connection_, nullptr, portal_path, "org.freedesktop.portal.Settings",
                                      "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(scheme)),
                                      nullptr);
        // Emitting only queues the message; the flush waits until it has been written out to the
        // bus.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    });
}

void PortalSettings::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                               gpointer self) {
    auto* p = static_cast<PortalSettings*>(self);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // The & forms borrow the strings from args, so there is nothing to free and they must not
    // outlive the call.
    g_variant_get(args, "(&s&s)", &ns, &key);
    if (std::string_view(ns) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    // With scheme_ 1, ReadOne replies (<uint32 1>) and Read replies (<<uint32 1>>): the "(v)"
    // below adds one layer for both, the line for Read adds the other.
    GVariant* value = g_variant_new_uint32(p->scheme_);
    // Read wraps the value in one more variant than ReadOne does.
    if (std::string_view(method) == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

std::expected<std::unique_ptr<LauncherEntries>, std::string> LauncherEntries::start(
    const std::string& address) {
    std::unique_ptr<LauncherEntries> l(new LauncherEntries());
    std::string failure;
    l->loop_.run([&] {
        l->connection_ = connect_to_bus(address);
        if (l->connection_ == nullptr) {
            failure = "cannot reach the session bus";
            return;
        }
        // Null sender and path match the signal from any application and object. The callback runs
        // on the loop's thread, while wait_for reads updates_ from the test's thread.
        l->subscription_ = g_dbus_connection_signal_subscribe(
            l->connection_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) {
                auto* entries = static_cast<LauncherEntries*>(self);
                // Anyone on the bus can send this signal with another shape; reading children of
                // the wrong type would go wrong, so those are ignored and not counted.
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
                GVariant* uri = g_variant_get_child_value(parameters, 0);
                GVariant* props = g_variant_get_child_value(parameters, 1);
                // Both values are copied out here, before the references they come from are
                // dropped.
                Update u{g_variant_get_string(uri, nullptr), variant_json(props)};
                g_variant_unref(uri);
                g_variant_unref(props);
                std::lock_guard lock(entries->mutex_);
                entries->updates_.push_back(std::move(u));
            },
            l.get(), nullptr);
        // The match rule is in place once the bus has answered a call after it.
        GVariant* id = g_dbus_connection_call_sync(
            l->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        // The bus handles one connection's messages in order, so a reply to GetId shows that the
        // earlier match request was processed. The id itself is not used.
        if (id != nullptr) g_variant_unref(id);
    });
    if (!failure.empty()) return std::unexpected(failure);
    return l;
}

LauncherEntries::~LauncherEntries() {
    loop_.run([this] {
        // Unsubscribing on the thread that delivers the callbacks means none is running now and
        // none follows with a dangling pointer. The checks cover a start that failed before
        // subscribing.
        if (connection_ != nullptr && subscription_ != 0)
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        close_peer(connection_, 0);
    });
}

// Polls rather than being woken. The result is a copy of everything since start, not just what is
// new: after a wait for 2, the next update needs a wait for 3. On timeout the list may be shorter
// than n, so callers should check its size.
std::vector<LauncherEntries::Update> LauncherEntries::wait_for(std::size_t n,
                                                               std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            // The lock ends with this block, before the sleep, so the signal callback can append
            // in the meantime.
            std::lock_guard lock(mutex_);
            if (updates_.size() >= n || std::chrono::steady_clock::now() >= until) return updates_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::expected<std::unique_ptr<SilentKeyring>, std::string> SilentKeyring::start(const std::string& address) {
    std::unique_ptr<SilentKeyring> k(new SilentKeyring());
    std::string failure;
    k->loop_.run([&] {
        k->connection_ = connect_to_bus(address);
        if (k->connection_ == nullptr) {
            failure = "cannot reach the session bus";
            return;
        }
        if (auto owned = own_bus_name(k->connection_, "org.freedesktop.secrets"); !owned) {
            failure = owned.error();
            return;
        }
        // Dropped before GDBus could answer that nothing is there.
        k->filter_ = g_dbus_connection_add_filter(
            k->connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
                // Filters see outgoing messages and replies too; these must pass, or the peer's
                // own calls to the bus would never finish.
                if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
                    return message;
                // Counted on GDBus's worker thread while a test may be reading, hence the atomic.
                static_cast<SilentKeyring*>(self)->calls_.fetch_add(1);
                // A filter owns the message it is given: returning null swallows it, so the
                // reference has to be dropped here. The caller hears nothing until its own
                // timeout.
                g_object_unref(message);
                return nullptr;
            },
            k.get(), nullptr);
    });
    if (!failure.empty()) return std::unexpected(failure);
    return k;
}

SilentKeyring::~SilentKeyring() {
    loop_.run([this] {
        if (connection_ != nullptr && filter_ != 0) g_dbus_connection_remove_filter(connection_, filter_);
        close_peer(connection_, 0);
    });
}

std::expected<std::unique_ptr<AnsweringKeyring>, std::string> AnsweringKeyring::start(
    const std::string& address, Mode mode) {
    std::unique_ptr<AnsweringKeyring> k(new AnsweringKeyring());
    // Written before the filter exists, as answer() reads it on the worker thread without a lock.
    k->mode_ = mode;
    std::string failure;
    k->loop_.run([&] {
        k->connection_ = connect_to_bus(address);
        if (k->connection_ == nullptr) {
            failure = "cannot reach the session bus";
            return;
        }
        if (auto owned = own_bus_name(k->connection_, "org.freedesktop.secrets"); !owned) {
            failure = owned.error();
            return;
        }
        // Every call is taken here, whatever object it names: the keyring's
        // objects are made up as they are asked for.
        k->filter_ = g_dbus_connection_add_filter(
            k->connection_,
            [](GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
               gpointer self) -> GDBusMessage* {
                if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
                    return message;
                // Sending does not take over the reply's reference, so it is released afterwards.
                if (GDBusMessage* reply = static_cast<AnsweringKeyring*>(self)->answer(message)) {
                    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                                   nullptr);
                    g_object_unref(reply);
                }
                // The call is swallowed even after a reply was sent; passed on, GDBus would answer
                // it a second time with an error for an object it does not know.
                g_object_unref(message);
                return nullptr;
            },
            k.get(), nullptr);
    });
    if (!failure.empty()) return std::unexpected(failure);
    return k;
}

// Replies by method name alone, with no check of interface or path. Runs on the worker thread for
// each incoming call.
GDBusMessage* AnsweringKeyring::answer(GDBusMessage* call) {
    const std::string member = g_dbus_message_get_member(call) ? g_dbus_message_get_member(call) : "";
    const std::string path = g_dbus_message_get_path(call) ? g_dbus_message_get_path(call) : "";
    {
        // Recorded before the reply is made, so a caller that has its answer also finds the call
        // in calls(). Unsupported methods are recorded as well.
        std::lock_guard lock(mutex_);
        calls_.push_back(member);
    }
    // The reply takes its serial and destination from the call; set_body takes the floating body
    // over, so callers pass a fresh variant.
    auto reply = [&](GVariant* body) {
        GDBusMessage* r = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(r, body);
        return r;
    };
    auto error = [&](const char* name, const std::string& text) {
        return g_dbus_message_new_method_error_literal(call, name, text.c_str());
    };
    // Borrowed from the message, and null when the call has no body.
    GVariant* args = g_dbus_message_get_body(call);
    if (member == "OpenSession") {
        const gchar* algorithm = "";
        if (args != nullptr) g_variant_get_child(args, 0, "&s", &algorithm);
        // A client that asks for an encrypted session is refused with NotSupported, which leaves
        // it the plain one to try.
        if (std::string_view(algorithm) != "plain")
            return error("org.freedesktop.DBus.Error.NotSupported", "Algorithm is not supported");
        return reply(g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
    }
    if (member == "GetAll")
        return reply(g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    // Whatever property is asked for, the answer is an empty list of objects, which suits a
    // question about collections or items.
    if (member == "Get") return reply(g_variant_new("(v)", g_variant_new_objv(nullptr, 0)));
    if (member == "SearchItems")
        return reply(
            g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0), g_variant_new_objv(nullptr, 0)));
    // In the Secret Service protocol "/" means that no collection has the alias. That sends a
    // client on to CreateCollection, while the login path sends it to CreateItem and its error.
    if (member == "ReadAlias")
        return reply(g_variant_new(
            "(o)", mode_ == Mode::NoLoginCollection ? "/org/freedesktop/secrets/collection/login" : "/"));
    // The text repeats the path called, so a store in the login collection fails with "Object does
    // not exist at path “/org/freedesktop/secrets/collection/login”".
    if (member == "CreateItem")
        return error("org.freedesktop.Secret.Error.NoSuchObject",
                     "Object does not exist at path \u201c" + path + "\u201d");
    // "/" in place of a collection plus a prompt path tells the client that nothing is made until
    // that prompt reports Completed, a signal never sent here.
    if (member == "CreateCollection")
        return reply(g_variant_new("(oo)", "/", "/org/freedesktop/secrets/prompt/p1"));
    // The prompt is taken and its dismissal too, and neither ever completes.
    if (member == "Prompt" || member == "Dismiss") return reply(g_variant_new("()"));
    return error("org.freedesktop.DBus.Error.UnknownMethod", "No such method: " + member);
}

std::vector<std::string> AnsweringKeyring::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

AnsweringKeyring::~AnsweringKeyring() {
    loop_.run([this] {
        // The filter holds a raw pointer to this object, so it is removed before the connection is
        // closed and the members go.
        if (connection_ != nullptr && filter_ != 0) g_dbus_connection_remove_filter(connection_, filter_);
        close_peer(connection_, 0);
    });
}

std::expected<process::Child, std::string> start_dunst(const std::string& display,
                                                       const std::string& bus_address) {
    process::Command cmd;
    cmd.program = "dunst";
    cmd.env = process::Environment::current();
    cmd.env.set("DISPLAY", display).set("DBUS_SESSION_BUS_ADDRESS", bus_address);
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::null();
    // A successful spawn says only that the process exists; dunst can take calls once it owns its
    // name, which is awaited below over a short-lived connection.
    auto dunst = process::Child::spawn(cmd);
    if (!dunst) return std::unexpected(dunst.error().message());
    GDBusConnection* bus = connect_to_bus(bus_address);
    if (bus == nullptr) return std::unexpected("cannot reach the session bus at " + bus_address);
    const bool owned = eventually([&] { return name_has_owner(bus, "org.freedesktop.Notifications"); });
    g_object_unref(bus);
    if (!owned) return std::unexpected("dunst did not take the notification server's name");
    // The child is moved out because the spawn result has another error type than this function's.
    return std::move(*dunst);
}

// An empty list can mean that nothing was shown, but also that dunstctl failed or printed no valid
// JSON.
std::vector<std::vector<std::string>> dunst_notifications(const std::string& bus_address) {
    ChildOptions options;
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}};
    std::vector<std::vector<std::string>> out;
    (void)run_child("/usr/bin/dunstctl", {"close-all"}, options);
    auto run = run_child("/usr/bin/dunstctl", {"history"}, options);
    if (!run || run->exit_code != 0) return out;
    // The false turns exceptions off: bad input gives a discarded value instead.
    const auto parsed = nlohmann::json::parse(run->out, nullptr, false);
    if (parsed.is_discarded()) return out;
    // The history is a list within a list, with each field boxed in its own "data":
    // {"data":[[{"summary":{"data":"Hi"},"body":{"data":"There"}}]]} gives {{"Hi", "There"}}.
    for (const auto& n : parsed["data"][0])
        out.push_back({n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>()});
    return out;
}

}  // namespace trelvin::testing
