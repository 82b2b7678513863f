/*
 * Shows desktop notifications over the session bus and offers them to pages as the notification
 * plugin's commands. Notifier calls the notification server synchronously and keeps, under a
 * mutex, a map from the ids callers use to the ids the server gave: notify fills it, close and the
 * server's closed signal take entries out, and active lists it. Because the bus calls block, the
 * commands that need them run them as jobs on the runtime's blocking pool, after reading their
 * arguments. get_active reads only the map and needs no job.
 */
#include "platform/notifications.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <utility>

#include "error/try.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/plugin_commands.hpp"
#include "json/member.hpp"
#include "json/record.hpp"
#include "platform/gerror_text.hpp"

namespace trelvin::desktop {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

struct OptionsRecord {
    std::optional<std::int64_t> id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
};

json::ReadResult<void> read_value(const json::Node& node, OptionsRecord& out) {
    return json::read_record(node, "struct NotificationOptions",
                             {json::optional("id", out.id), json::optional("title", out.title),
                              json::optional("body", out.body), json::optional("icon", out.icon)});
}

// The bus's own answer about `name`: NameHasOwner, or whether ListActivatableNames holds it.
bool bus_knows(GDBusConnection* bus, const char* method, const char* name) {
    // Only two methods fit here: ListActivatableNames, whose reply is searched for the name, and
    // NameHasOwner, whose reply is one boolean.
    const bool listing = std::string_view(method) == "ListActivatableNames";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        listing ? nullptr : g_variant_new("(s)", name), G_VARIANT_TYPE(listing ? "(as)" : "(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // No error is collected, so a failed or timed-out call counts as a no.
    if (reply == nullptr) return false;
    bool found = false;
    if (listing) {
        GVariant* names = g_variant_get_child_value(reply, 0);
        GVariantIter it;
        g_variant_iter_init(&it, names);
        // With "&s" the string is borrowed from the array: nothing is freed per name, and `names`
        // must stay until the loop is done.
        const char* each = nullptr;
        while (!found && g_variant_iter_next(&it, "&s", &each)) found = std::string_view(each) == name;
        g_variant_unref(names);
    } else {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned != FALSE;
    }
    g_variant_unref(reply);
    return found;
}

void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
    // The subscription holds only a weak pointer, so a signal delivered after the tracker is gone
    // does nothing.
    auto tracker = static_cast<std::weak_ptr<Notifier::Tracker>*>(data)->lock();
    if (!tracker || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 server_id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    std::lock_guard lock(tracker->mutex);
    // The signal carries the server's id while the map is keyed by the caller's, hence the search
    // through the values. An id that was not sent from here matches nothing.
    std::erase_if(tracker->sent,
                  [server_id](const auto& entry) { return entry.second.server_id == server_id; });
}

}  // namespace

std::expected<NotificationOptions, std::string> read_notification_options(const json::ordered_json& options) {
    auto record = json::from_value<OptionsRecord>(options);
    if (!record)
        return std::unexpected("the notification's options are not valid: " + record.error().message());
    return NotificationOptions{record->id, record->title.value_or(""), std::move(record->body),
                               std::move(record->icon)};
}

// Takes its own reference to the bus. A null bus is allowed: no subscription is made,
// server_available is false and notify returns an error.
Notifier::Notifier(GDBusConnection* bus)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr) {
    if (bus_ == nullptr) return;
    // The heap-allocated weak pointer belongs to the subscription; GLib calls the last lambda to
    // delete it when the subscription is no longer needed.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.Notifications", "NotificationClosed", kServerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_closed, new std::weak_ptr<Tracker>(tracker_),
        [](gpointer data) { delete static_cast<std::weak_ptr<Tracker>*>(data); });
}

Notifier::~Notifier() {
    if (bus_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

bool Notifier::server_available() const {
    // A server that is not running still counts when the bus can start it on demand; that is asked
    // only when the first answer is no.
    return bus_ != nullptr && (bus_knows(bus_, "NameHasOwner", kServerName) ||
                               bus_knows(bus_, "ListActivatableNames", kServerName));
}

std::expected<std::int64_t, std::string> Notifier::notify(const NotificationOptions& options) {
    if (bus_ == nullptr)
        return std::unexpected(std::string("there is no session bus to show notifications on"));
    // Zero asks the server for a new notification. If the first notify with id 5 is answered with
    // 31, the map holds 5 -> 31; the next with id 5 sends 31, so the server replaces the earlier
    // one.
    std::uint32_t replaces = 0;
    if (options.id) {
        // Held for the lookup only, not across the bus call, so active and on_closed need not wait
        // for the server.
        std::lock_guard lock(tracker_->mutex);
        if (auto it = tracker_->sent.find(*options.id); it != tracker_->sent.end())
            replaces = it->second.server_id;
    }
    // Empty containers need their type given, having no element to tell it. Both values are
    // floating, and "@" in the format below hands them to the tuple.
    GVariant* actions = g_variant_new_strv(nullptr, 0);
    GVariant* hints = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GError* error = nullptr;
    // The c_str() pointers of the temporaries stay valid until this whole expression ends, and
    // g_variant_new copies the strings before that. The -1 after the hints leaves the display time
    // to the server.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kServerName, kServerPath, "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss@as@a{sv}i)", std::string(kNotificationAppName).c_str(), replaces,
                      options.icon.value_or("").c_str(), options.title.c_str(),
                      options.body.value_or("").c_str(), actions, hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr)
        return std::unexpected("the notification could not be shown: " + take_error_text(error));
    guint32 server_id = 0;
    g_variant_get(reply, "(u)", &server_id);
    g_variant_unref(reply);
    // The caller's id wins; without one the server's number serves as the id, here and in the map.
    const std::int64_t id = options.id.value_or(server_id);
    std::lock_guard lock(tracker_->mutex);
    tracker_->sent[id] = Sent{server_id, options.title, options.body};
    return id;
}

boost::asio::awaitable<std::expected<void, std::string>> AppNotices::notify(std::string title,
                                                                            std::string body) {
    auto app = app_.lock();
    if (!app) co_return std::unexpected(std::string("the application has ended"));
    auto notifier = app->state().get<Notifier>();
    if (!notifier) co_return std::unexpected(std::string("the notification plugin is not running"));
    NotificationOptions options;
    options.title = std::move(title);
    options.body = std::move(body);
    auto job = [notifier, options = std::move(options)] { return notifier->notify(options); };
    auto shown = co_await app->runtime().run_blocking(std::move(job));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    co_return std::expected<void, std::string>();
}

std::expected<void, std::string> Notifier::close(std::int64_t id) {
    std::uint32_t server_id = 0;
    {
        std::lock_guard lock(tracker_->mutex);
        auto it = tracker_->sent.find(id);
        // An id already closed or never shown counts as success. Without a bus notify stores
        // nothing, so close returns here before bus_ is used.
        if (it == tracker_->sent.end()) return {};
        server_id = it->second.server_id;
        // Forgotten before the server is asked, so the id is gone from active even when the call
        // fails.
        tracker_->sent.erase(it);
    }
    GError* error = nullptr;
    // A server that is not running has nothing to close, so the flag keeps the bus from starting
    // one.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kServerName, kServerPath, "org.freedesktop.Notifications", "CloseNotification",
        g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    if (reply == nullptr)
        return std::unexpected("the notification could not be closed: " + take_error_text(error));
    g_variant_unref(reply);
    return {};
}

std::vector<ActiveNotification> Notifier::active() const {
    std::lock_guard lock(tracker_->mutex);
    std::vector<ActiveNotification> out;
    for (const auto& [id, sent] : tracker_->sent) out.push_back({id, sent.title, sent.body});
    return out;
}

namespace {

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
constexpr CommandKind async = CommandKind::Async;
using Json = json::ordered_json;

// Runs a blocking call of the notifier on the blocking pool.
template <typename F>
auto off_main(const AppHandle& app, F job) {
    return app.runtime().run_blocking(std::move(job));
}

boost::asio::awaitable<CommandResult> show_all(const AppHandle& app, Managed<Notifier> notifier,
                                               std::vector<Json> list) {
    std::vector<NotificationOptions> all;
    // All options are read before the first is sent, so one malformed entry refuses the whole list
    // with nothing shown.
    for (const auto& options : list) {
        auto read = CO_TRY(read_notification_options(options));
        all.push_back(std::move(read));
    }
    auto job = [notifier = notifier.value, all = std::move(all)]() -> std::expected<void, std::string> {
        // Stops at the first failure; the notifications sent before it stay shown and remain in
        // the map.
        for (const auto& options : all) TRY_VOID(notifier->notify(options));
        return {};
    };
    auto sent = co_await off_main(app, std::move(job));
    CO_TRY_VOID(std::move(sent));
    co_return nullptr;
}

boost::asio::awaitable<CommandResult> notify(const AppHandle& app, Managed<Notifier> notifier, Json options) {
    std::vector<Json> one;
    one.push_back(std::move(options));
    co_return co_await show_all(app, std::move(notifier), std::move(one));
}

boost::asio::awaitable<CommandResult> batch(const AppHandle& app, Managed<Notifier> notifier,
                                            std::vector<Json> notifications) {
    co_return co_await show_all(app, std::move(notifier), std::move(notifications));
}

// Ids as numbers, or as objects carrying one under "id".
std::expected<std::vector<std::int64_t>, std::string> ids_of(const std::vector<Json>& list) {
    std::vector<std::int64_t> ids;
    for (const auto& item : list) {
        const Json* member = json::find_member(item, "id");
        // Both 7 and {"id": 7} give 7. Only integers pass: 7.0 and "7" are refused, and with them
        // the whole list, before anything is closed.
        const Json& id = member ? *member : item;
        if (!id.is_number_integer()) return std::unexpected("not a notification id: " + item.dump());
        ids.push_back(id.get<std::int64_t>());
    }
    return ids;
}

boost::asio::awaitable<CommandResult> close_all(const AppHandle& app, Managed<Notifier> notifier,
                                                std::vector<Json> notifications) {
    auto ids = CO_TRY(ids_of(notifications));
    auto job = [notifier = notifier.value, ids = std::move(ids)]() -> std::expected<void, std::string> {
        // A failed close ends the loop, and the ids after it are not tried.
        for (auto id : ids) TRY_VOID(notifier->close(id));
        return {};
    };
    auto closed = co_await off_main(app, std::move(job));
    CO_TRY_VOID(std::move(closed));
    co_return nullptr;
}

CommandResult get_active(Managed<Notifier> notifier) {
    Json list = Json::array();
    // A notification without a body is listed with a null body, so an entry has the same three
    // members either way.
    for (const auto& n : notifier->active())
        list.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body ? Json(*n.body) : Json()}});
    return list;
}

// No per-application grant is looked up: permission here means that a notification server runs or
// can be started. The permission commands below all rest on this answer.
boost::asio::awaitable<bool> granted(const AppHandle& app, Managed<Notifier> notifier) {
    auto job = [notifier = notifier.value] { return notifier->server_available(); };
    co_return co_await off_main(app, std::move(job));
}

boost::asio::awaitable<CommandResult> is_permission_granted(const AppHandle& app,
                                                            Managed<Notifier> notifier) {
    co_return co_await granted(app, std::move(notifier));
}

// Also serves request_permission, which therefore asks the user nothing and only reports the
// state.
boost::asio::awaitable<CommandResult> permission_state(const AppHandle& app, Managed<Notifier> notifier) {
    co_return (co_await granted(app, std::move(notifier))) ? "granted" : "denied";
}

boost::asio::awaitable<CommandResult> check_permissions(const AppHandle& app, Managed<Notifier> notifier) {
    const bool yes = co_await granted(app, std::move(notifier));
    Json answer = Json::object();
    answer["display"] = yes ? "granted" : "denied";
    co_return answer;
}

// For commands that are accepted without effect: channels, action types and listeners are not
// stored.
CommandResult nothing() { return nullptr; }
CommandResult empty_list() { return Json::array(); }

// `app` marks the bodies that take the app handle first, `none` those that do not. The strings
// after the mark name the page's arguments; the Managed parameter has no string, since it does not
// come from the page.
constexpr StaticCommandTable kNotificationPluginCommands{std::array{
    command<body<&batch>>("batch", async, app, "notifications"),
    command<body<&close_all>>("cancel", async, app, "notifications"),
    command<body<&check_permissions>>("check_permissions", async, app),
    command<body<&nothing>>("create_channel", sync, none),
    command<body<&nothing>>("delete_channel", sync, none),
    command<body<&get_active>>("get_active", sync, none),
    command<body<&empty_list>>("get_pending", sync, none),
    command<body<&is_permission_granted>>("is_permission_granted", async, app),
    command<body<&empty_list>>("list_channels", sync, none),
    command<body<&notify>>("notify", async, app, "options"),
    command<body<&permission_state>>("permission_state", async, app),
    command<body<&nothing>>("register_action_types", sync, none),
    command<body<&nothing>>("register_listener", sync, none),
    command<body<&close_all>>("remove_active", async, app, "notifications"),
    command<body<&permission_state>>("request_permission", async, app),
    command<body<&notify>>("show", async, app, "options"),
}};

}  // namespace

void add_notification_commands(const AppHandle& app) {
    static constexpr CommandTable table = kNotificationPluginCommands.table();
    add_plugin_commands(app, "notification", table);
}

}  // namespace trelvin::desktop
