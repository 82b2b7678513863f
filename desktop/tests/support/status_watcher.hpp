#pragma once
// A small org.kde.StatusNotifierWatcher on a test's session bus, standing in
// for the desktop's menu bar: it records the menu-bar items that register,
// reads their properties and their menus (com.canonical.dbusmenu), and
// clicks menu entries the way a menu bar does.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loop_thread.hpp"

namespace trelvin::testing {

class StatusWatcher {
public:
    struct Item {
        std::string service;  // the bus name that registered it
        std::string path;     // its object
    };

    // One entry of a menu: its dbusmenu id, properties and children.
    struct MenuNode {
        int id = 0;
        nlohmann::ordered_json properties;
        std::vector<MenuNode> children;
    };

    // Owns the watcher's name on the bus at `address`; `host` is what it
    // says of a menu bar (a StatusNotifier host) being registered.
    static std::expected<std::unique_ptr<StatusWatcher>, std::string> start(const std::string& address,
                                                                            bool host = true);
    ~StatusWatcher();

    // Every item that registered, in order, each once.
    std::vector<Item> registered() const;
    // The registered items that are still there and shown (not "Passive"),
    // whose Id is `id`.
    std::vector<Item> live_items(std::string_view id);
    // Waits for a live item with that Id; none after `timeout`.
    std::optional<Item> wait_for_item(std::string_view id,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // A property of the item's org.kde.StatusNotifierItem interface.
    std::expected<nlohmann::ordered_json, std::string> property(const Item& item, std::string_view name);
    // The item's whole menu (its root's children are the entries).
    std::expected<MenuNode, std::string> menu(const Item& item);
    // Sends the entry `entry_id` the event "clicked".
    std::expected<void, std::string> click(const Item& item, int entry_id);

private:
    StatusWatcher() = default;
    std::expected<GVariant*, std::string> call(const std::string& service, const std::string& path,
                                               const char* interface, const char* method, GVariant* args,
                                               const char* reply_type);
    static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                          gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* name, GError** error, gpointer self);

    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
    bool host_ = true;
    mutable std::mutex mutex_;  // "status watcher items"
    std::vector<Item> items_;
};

}  // namespace trelvin::testing
