/*
 * Plays the watcher that menu-bar items register with, and acts as the menu bar towards them.
 * Registrations arrive in on_method() on the loop's thread and are stored in items_, which the
 * test's thread reads through registered(); mutex_ guards that list. Properties, menus and clicks
 * go the other way, as blocking calls from the test's thread to the item's own service. A test
 * usually calls start(), then wait_for_item(), and passes the item it gets to menu() and click().
 */
#include "support/status_watcher.hpp"

#include <algorithm>
#include <thread>

#include "error/try.hpp"
#include "platform/gerror_text.hpp"
#include "support/session_bus.hpp"

namespace trelvin::testing {
namespace {

using json = nlohmann::ordered_json;

// Serves both as the bus name and as the interface of the signals sent below.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Only what is declared here reaches the handlers, so a new method or property needs an entry here
// as well as code there.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// (ia{sv}av)
StatusWatcher::MenuNode to_node(GVariant* layout) {
    // Builds the node depth first and leaves `layout` to the caller. The three parts of the tuple
    // are the id, the properties and the children.
    StatusWatcher::MenuNode node;
    GVariant* id = g_variant_get_child_value(layout, 0);
    GVariant* props = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    node.id = g_variant_get_int32(id);
    node.properties = variant_json(props);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is a variant around another (ia{sv}av), so it is unboxed before the
        // recursion.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        node.children.push_back(to_node(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(props);
    g_variant_unref(id);
    return node;
}

}  // namespace

std::expected<std::unique_ptr<StatusWatcher>, std::string> StatusWatcher::start(const std::string& address,
                                                                                bool host) {
    std::unique_ptr<StatusWatcher> w(new StatusWatcher());
    w->host_ = host;
    // Filled in on the loop's thread and read here afterwards, which relies on run() returning
    // only when the lambda is done. The lambda also holds references to these locals.
    std::string failure;
    // Made on the loop's thread: the bus delivers the watcher's calls there.
    w->loop_.run([&] {
        GError* error = nullptr;
        w->connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (w->connection_ == nullptr) {
            failure = "cannot reach the session bus: " + desktop::take_error_text(error);
            return;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
        if (info == nullptr) {
            failure = desktop::take_error_text(error);
            return;
        }
        static const GDBusInterfaceVTable vtable{
            &StatusWatcher::on_method, &StatusWatcher::on_property, nullptr, {}};
        // The handlers get the raw pointer as `self`. It stays valid when the unique_ptr moves to
        // the caller, and the destructor takes the object off the bus.
        w->object_ = g_dbus_connection_register_object(w->connection_, kWatcherPath, info->interfaces[0],
                                                       &vtable, w.get(), nullptr, &error);
        // The registration keeps its own reference to the interface description.
        g_dbus_node_info_unref(info);
        if (w->object_ == 0) failure = "cannot offer the watcher: " + desktop::take_error_text(error);
    });
    // Returning early destroys `w`; close_peer() accepts a null connection and an object id of 0,
    // so a half-made watcher can be torn down too.
    if (!failure.empty()) return std::unexpected(failure);
    // Owned before start() returns, so an application started next finds it.
    if (auto owned = own_bus_name(w->connection_, kWatcherName); !owned)
        return std::unexpected(owned.error());
    return w;
}

StatusWatcher::~StatusWatcher() {
    // Done on the thread that runs the handlers, so none is in the middle of using this object
    // while it is taken off the bus. It happens before the members are destroyed.
    loop_.run([this] { close_peer(connection_, object_); });
}

void StatusWatcher::on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                              gpointer self) {
    auto* w = static_cast<StatusWatcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // "&s" borrows the text from `args`, so it is copied into the item below.
        g_variant_get(args, "(&s)", &service);
        // Items name either their object (on the caller's connection) or a
        // bus name of their own with the usual object.
        Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
        {
            std::lock_guard lock(w->mutex_);
            // Registering the same service and path again adds no second entry, though the signal
            // below is still sent.
            const bool known = std::any_of(w->items_.begin(), w->items_.end(), [&](const Item& i) {
                return i.service == item.service && i.path == item.path;
            });
            if (!known) w->items_.push_back(item);
        }
        const std::string full = item.service + item.path;
        g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName,
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()),
                                      nullptr);
    }
    // Both methods get an empty reply, so registering a host succeeds but changes nothing. This
    // call also gives up the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError**, gpointer self) {
    auto* w = static_cast<StatusWatcher*>(self);
    const std::string_view property(name);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(w->host_);
    // The remaining declared property is the list of items, each written as service and path
    // joined, for example ":1.7/org/example/Item".
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    // The list can be read on the test's thread at the same time as it is used here.
    std::lock_guard lock(w->mutex_);
    for (const auto& item : w->items_) g_variant_builder_add(&list, "s", (item.service + item.path).c_str());
    return g_variant_builder_end(&list);
}

std::expected<GVariant*, std::string> StatusWatcher::call(const std::string& service, const std::string& path,
                                                          const char* interface, const char* method,
                                                          GVariant* args, const char* reply_type) {
    // Waits up to 10 seconds. Floating `args` are consumed, the caller must release the reply, and
    // a null `reply_type` accepts a reply of any type.
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, service.c_str(), path.c_str(), interface, method, args,
                                    reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) return std::unexpected(desktop::take_error_text(error));
    return reply;
}

std::vector<StatusWatcher::Item> StatusWatcher::registered() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<StatusWatcher::Item> StatusWatcher::live_items(std::string_view id) {
    std::vector<Item> live;
    // registered() returns a copy, so the mutex is not held during the bus calls and new items can
    // still register meanwhile.
    for (const auto& item : registered()) {
        auto item_id = property(item, "Id");
        // Items are never removed from the list; one that has gone fails to answer here and is
        // skipped.
        if (!item_id || *item_id != id) continue;
        auto status = property(item, "Status");
        // An item whose Status cannot be read still counts as shown.
        if (status && *status == "Passive") continue;
        live.push_back(item);
    }
    return live;
}

std::optional<StatusWatcher::Item> StatusWatcher::wait_for_item(std::string_view id,
                                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto live = live_items(id);
        if (!live.empty()) return live.front();
        // Checked after a look, so a timeout of 0 still looks once. A slow item can carry the wait
        // past the deadline, since each property call has its own limit.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::expected<nlohmann::ordered_json, std::string> StatusWatcher::property(const Item& item,
                                                                           std::string_view name) {
    const std::string n(name);
    auto reply = call(item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kItemInterface, n.c_str()), "(v)");
    if (!reply) return std::unexpected(reply.error());
    // The reply is a tuple holding one variant, which variant_json() unwraps.
    GVariant* value = g_variant_get_child_value(*reply, 0);
    json out = variant_json(value);
    g_variant_unref(value);
    g_variant_unref(*reply);
    return out;
}

std::expected<StatusWatcher::MenuNode, std::string> StatusWatcher::menu(const Item& item) {
    auto path = property(item, "Menu");
    if (!path) return std::unexpected("the item has no menu: " + path.error());
    const gchar* const no_names[] = {nullptr};
    // Asks for everything below the root: parent 0, depth -1 for no limit, and an empty list of
    // names for all properties.
    auto reply = TRY(call(item.service, path->get<std::string>(), kMenuInterface, "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))"));
    // Child 0 of the reply is the layout's revision number; the tree is child 1.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    MenuNode root = to_node(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return root;
}

std::expected<void, std::string> StatusWatcher::click(const Item& item, int entry_id) {
    auto path = property(item, "Menu");
    if (!path) return std::unexpected("the item has no menu: " + path.error());
    // The event carries an unused value of 0 and a timestamp of 0. No reply type is demanded, and
    // success means that the item answered the call.
    auto reply = TRY(call(item.service, path->get<std::string>(), kMenuInterface, "Event",
                          g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr));
    g_variant_unref(reply);
    return {};
}

}  // namespace trelvin::testing
