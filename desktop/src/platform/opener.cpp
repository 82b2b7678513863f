/*
 * Opens links and reveals files by asking a D-Bus service first and falling back on GIO's default
 * handler. A front-end link must pass the scope, then goes either to a named application or down
 * the same route as the system's own links, which skip the scope. Without a session bus the bus
 * helpers return false, so the fallback does the work. The two commands at the end run the opener
 * as blocking jobs, because bus calls and program starts wait for their outcome.
 */
#include "platform/opener.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/plugin_commands.hpp"
#include "json/member.hpp"
#include "platform/gerror_text.hpp"

namespace trelvin::desktop {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

// GLib memory must go back through g_free, so a text owned by GText is released on every return
// path.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

struct Unref {
    void operator()(void* p) const { g_object_unref(p); }
};

// Asks the bus itself, which does not start the named service. A failed call counts as "not
// running", so callers take their fallback instead of reporting an error.
bool has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Hands the link to the running desktop portal; false when there is none
// or it refused.
bool open_through_portal(GDBusConnection* bus, const std::string& url) {
    if (bus == nullptr || !has_owner(bus, kPortalName)) return false;
    // The empty options array is a floating value that g_variant_new takes over through "@a{sv}",
    // so it is not released here.
    GVariant* options = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GError* error = nullptr;
    // The reply holds only the handle of the portal's request. A true result therefore means that
    // the portal accepted the link, not that a page has appeared.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI", "OpenURI",
        g_variant_new("(ss@a{sv})", "", url.c_str(), options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "note: the desktop portal did not open the link: %s\n",
                     take_error_text(error).c_str());
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool show_in_file_manager(GDBusConnection* bus, const std::string& uri) {
    if (bus == nullptr) return false;
    // "^as" reads the array up to a null pointer, so the closing nullptr is required.
    const char* uris[] = {uri.c_str(), nullptr};
    GError* error = nullptr;
    // A file manager that is not running yet may be started by the bus.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kFileManagerName, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        // The reason is dropped because the caller goes on to open the folder instead.
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::unexpected(fmt::format("could not open {}: {}", uri, take_error_text(error)));
    return {};
}

// Matches the desktop id with or without its suffix, or the program's file name: "editor" fits the
// id "editor.desktop" as well as the program "/usr/bin/editor". An application may have no id,
// hence the null check before comparing.
bool names_app(GAppInfo* app, std::string_view name) {
    const char* id = g_app_info_get_id(app);
    if (id != nullptr && (name == id || fmt::format("{}.desktop", name) == id)) return true;
    const char* program = g_app_info_get_executable(app);
    return program != nullptr && std::filesystem::path(program).filename() == name;
}

std::expected<void, std::string> launch_with(std::string_view name, const std::string& url) {
    GList* apps = g_app_info_get_all();
    GAppInfo* chosen = nullptr;
    // The first match in GIO's order wins. It gets a reference of its own because the list's
    // references are released just below.
    for (GList* it = apps; it != nullptr && chosen == nullptr; it = it->next)
        if (names_app(G_APP_INFO(it->data), name)) chosen = G_APP_INFO(g_object_ref(it->data));
    g_list_free_full(apps, g_object_unref);
    if (chosen == nullptr) return std::unexpected(fmt::format("no installed application is named {}", name));
    std::unique_ptr<GAppInfo, Unref> app(chosen);
    // A one-element list on the stack that borrows the text of `url`. It must not be passed to a
    // g_list_free function, and `url` has to outlive the launch call.
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &error))
        return std::unexpected(
            fmt::format("could not open {} with {}: {}", url, name, take_error_text(error)));
    return {};
}

}  // namespace

std::string not_allowed_to_open_url(std::string_view url) {
    return fmt::format("Not allowed to open url {}", url);
}

bool url_in_scope(const ScopeValues& scope, std::string_view url) {
    // A scope value in which no "url" text is found matches nothing, whether it stands among the
    // denied or the allowed ones.
    auto matches = [url](const json::ordered_json& value) {
        const std::string* pattern = json::find_string_member(value, "url");
        return pattern && Glob::url(*pattern).matches(url);
    };
    // Denied patterns are tried first, so a url that matches both lists is refused. With no
    // allowed patterns, every url is refused.
    for (const auto& denied : scope.deny)
        if (matches(denied)) return false;
    for (const auto& allowed : scope.allow)
        if (matches(allowed)) return true;
    return false;
}

// The opener's own reference keeps the connection alive until the destructor, even if the caller
// releases its reference earlier. A null bus stays null, and the helpers that use it test for
// that.
Opener::Opener(ScopeValues scope, GDBusConnection* bus)
    : scope_(std::move(scope)), bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr) {}

Opener::~Opener() {
    if (bus_ != nullptr) g_object_unref(bus_);
}

std::expected<void, std::string> Opener::open_url(std::string_view url,
                                                  const std::optional<std::string>& with) const {
    // A NUL would cut the link short after the scope saw all of it.
    if (!url_in_scope(scope_, url) || url.find('\0') != std::string_view::npos)
        return std::unexpected(not_allowed_to_open_url(url));
    // A named application is started directly, without the portal, and its failure is returned
    // with no second attempt through the default handler.
    if (with) return launch_with(*with, std::string(url));
    return open_own_link(url);
}

std::expected<void, std::string> Opener::open_own_link(std::string_view url) const {
    // Repeated here because this method is also called directly, and the C text handed on below
    // would end at the first NUL.
    if (url.find('\0') != std::string_view::npos) return std::unexpected(not_allowed_to_open_url(url));
    const std::string link(url);
    // A portal that is absent and one that refused look the same here: both lead to the default
    // handler, whose error is the one the caller sees.
    if (open_through_portal(bus_, link)) return {};
    return launch_default(link);
}

std::expected<void, std::string> Opener::open_path(const std::filesystem::path& path) const {
    GError* error = nullptr;
    GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) return std::unexpected(take_error_text(error));
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error))
        return std::unexpected(take_error_text(error));
    return {};
}

std::expected<void, std::string> Opener::reveal_item_in_dir(const std::filesystem::path& path) const {
    if (!path.is_absolute())
        return std::unexpected(fmt::format("the path to reveal is not absolute: {}", path.string()));
    std::error_code ec;
    // symlink_status looks at the link itself, so a symbolic link with a missing target can still
    // be revealed. An error while looking, such as a parent folder that may not be searched, is
    // reported as a path that does not exist.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return std::unexpected(fmt::format("the path to reveal does not exist: {}", path.string()));
    GError* error = nullptr;
    GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri)
        return std::unexpected(fmt::format("could not reveal {}: {}", path.string(), take_error_text(error)));
    if (show_in_file_manager(bus_, uri.get())) return {};
    // Only the fallback needs the parent folder. "/a/./b/" becomes "/a/b/", then "/a/b", and the
    // folder opened is "/a"; without dropping the trailing separator, the parent would be "/a/b",
    // the item itself.
    std::filesystem::path item = path.lexically_normal();
    if (!item.has_filename()) item = item.parent_path();  // "/a/b/" names b
    GText folder(g_filename_to_uri(item.parent_path().c_str(), nullptr, &error));
    if (!folder)
        return std::unexpected(fmt::format("could not reveal {}: {}", path.string(), take_error_text(error)));
    return launch_default(folder.get());
}

namespace {

using namespace marks;
constexpr CommandKind async = CommandKind::Async;

boost::asio::awaitable<CommandResult> open_url(const AppHandle& app, Managed<Opener> opener, std::string url,
                                               std::optional<std::string> with) {
    // The texts are moved into the job, so it does not refer to this coroutine's parameters while
    // it runs on another thread.
    auto job = [opener = opener.value, url = std::move(url), with = std::move(with)] {
        return opener->open_url(url, with);
    };
    co_return null_or_error(co_await app.runtime().run_blocking(std::move(job)));
}

boost::asio::awaitable<CommandResult> reveal_item_in_dir(const AppHandle& app, Managed<Opener> opener,
                                                         std::string path) {
    auto job = [opener = opener.value, path = std::move(path)] { return opener->reveal_item_in_dir(path); };
    co_return null_or_error(co_await app.runtime().run_blocking(std::move(job)));
}

// The names after `app` are the argument names the front-end sends, in the order of the functions'
// text parameters; reordering either side alone would mix them up.
constexpr StaticCommandTable kOpenerPluginCommands{std::array{
    command<body<&open_url>>("open_url", async, app, "url", "with"),
    command<body<&reveal_item_in_dir>>("reveal_item_in_dir", async, app, "path"),
}};

}  // namespace

void add_opener_commands(const AppHandle& app) {
    static constexpr CommandTable table = kOpenerPluginCommands.table();
    add_plugin_commands(app, "opener", table);
}

}  // namespace trelvin::desktop
