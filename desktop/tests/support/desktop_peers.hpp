#pragma once
// Stand-ins for what a desktop offers on the session bus, on a test's own
// bus: the portal's appearance settings (org.freedesktop.portal.Settings),
// a dock that records the launcher counts applications send
// (com.canonical.Unity.LauncherEntry), a keyring that never answers
// (org.freedesktop.secrets, as one hung on an unlock prompt); dunst as the
// notification server.
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "support/loop_thread.hpp"

namespace trelvin::testing {

class PortalSettings {
public:
    // Owns org.freedesktop.portal.Desktop with color-scheme `scheme`
    // (0 no preference, 1 dark, 2 light).
    static std::expected<std::unique_ptr<PortalSettings>, std::string> start(const std::string& address,
                                                                             std::uint32_t scheme);
    ~PortalSettings();

    // Changes the setting and announces it, as the portal does.
    void set_color_scheme(std::uint32_t scheme);

private:
    PortalSettings() = default;
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* args, GDBusMethodInvocation* invocation, gpointer self);

    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    guint object_ = 0;
    std::uint32_t scheme_ = 0;  // touched on the loop's thread only
};

class LauncherEntries {
public:
    struct Update {
        std::string app_uri;
        nlohmann::ordered_json properties;
    };

    static std::expected<std::unique_ptr<LauncherEntries>, std::string> start(const std::string& address);
    ~LauncherEntries();

    // Waits until `n` updates came; the ones so far after `timeout`.
    std::vector<Update> wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    LauncherEntries() = default;

    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    std::mutex mutex_;  // "launcher updates"
    std::vector<Update> updates_;
};

class SilentKeyring {
public:
    // Owns org.freedesktop.secrets and drops every call made to it.
    static std::expected<std::unique_ptr<SilentKeyring>, std::string> start(const std::string& address);
    ~SilentKeyring();

    // The calls it has dropped so far.
    int calls() const { return calls_.load(); }

private:
    SilentKeyring() = default;

    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::atomic<int> calls_{0};
};

// A Secret Service that answers up to a point, where the keyring's own
// faults lie: it opens plain sessions, finds nothing, and then
// - NoLoginCollection: its default alias names a "login" collection that
//   does not exist, so storing fails as gnome-keyring's does then;
// - UnansweredPrompt: it has no default collection, and the prompt to make
//   one is never answered (nor said gone when dismissed), so a store waits
//   on it for ever.
class AnsweringKeyring {
public:
    enum class Mode { NoLoginCollection, UnansweredPrompt };
    static std::expected<std::unique_ptr<AnsweringKeyring>, std::string> start(const std::string& address,
                                                                               Mode mode);
    ~AnsweringKeyring();

    // The names of the methods called so far, in order.
    std::vector<std::string> calls() const;

private:
    AnsweringKeyring() = default;
    // The reply to one call; null to leave it unanswered.
    GDBusMessage* answer(GDBusMessage* call);

    Mode mode_ = Mode::NoLoginCollection;
    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    mutable std::mutex mutex_;  // "keyring calls"
    std::vector<std::string> calls_;
};

// dunst as the notification server of this X display and bus, once it owns
// the server's name there (a call before then would have the bus start
// another); its output is dropped.
std::expected<process::Child, std::string> start_dunst(const std::string& display,
                                                       const std::string& bus_address);

// {summary, body} of each notification the dunst on the bus at
// `bus_address` has shown; those still showing are closed first, which
// moves them to the history this lists.
std::vector<std::vector<std::string>> dunst_notifications(const std::string& bus_address);

}  // namespace trelvin::testing
