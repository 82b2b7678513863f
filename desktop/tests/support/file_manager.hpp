/*
 * Answers ShowItems on a test's bus and keeps the arguments of each call for the test to compare.
 * The constructor connects, registers the object and asks for the name in one job on the loop's
 * thread, where the calls are then delivered. The list of calls is shared with the test's thread
 * under a mutex.
 */
#pragma once
// A stand-in for the desktop's file manager: org.freedesktop.FileManager1 on
// a bus, recording what it is asked to show.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/loop_thread.hpp"
#include "support/session_bus.hpp"

namespace trelvin::testing {

class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        loop_.run([&] {
            bus_ = connect_to_bus(address);
            // ASSERT_NE returns from the lambda alone: the test is marked failed, but the object
            // still gets built, with bus_ null.
            ASSERT_NE(bus_, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            // The object goes up before the name is requested, so no caller can find the name
            // without it.
            g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* owned = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, nullptr);
            ASSERT_NE(owned, nullptr);
            g_variant_unref(owned);
        });
    }
    ~FakeFileManager() {
        loop_.run([&] {
            if (bus_ != nullptr) g_object_unref(bus_);
        });
    }

    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeFileManager*>(data);
        const char** uris = nullptr;
        const char* startup = nullptr;
        // The array ^a&s is newly allocated but its strings still belong to parameters. They are
        // therefore copied into the list, and only the array is freed.
        g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
        {
            std::lock_guard lock(self->mutex_);
            std::vector<std::string> list;
            for (auto** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
            // Stored before the reply goes out, so a test whose ShowItems call has returned finds
            // it in calls().
            self->calls_.emplace_back(std::move(list), startup);
        }
        g_free(uris);
        // ShowItems has no out arguments; the empty reply is what ends the caller's wait.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    LoopThread loop_;
    GDBusConnection* bus_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

}  // namespace trelvin::testing
