#pragma once
// Desktop notifications through the notification server on the session bus
// (org.freedesktop.Notifications). Showing them needs no permission here,
// only a server; the notifications sent stay listed as active until the
// server says they were closed or the front-end cancels them. There are no
// channels, actions or scheduled notifications on this platform.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.hpp"
#include "json/value.hpp"
#include "state/services.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace trelvin::desktop {

inline constexpr std::string_view kNotificationAppName = "Trelvin";

// The front-end's options object; other keys it may carry are let be.
struct NotificationOptions {
    std::optional<std::int64_t> id{};
    std::string title{};
    std::optional<std::string> body{};
    std::optional<std::string> icon{};
};

std::expected<NotificationOptions, std::string> read_notification_options(const json::ordered_json& options);

struct ActiveNotification {
    std::int64_t id = 0;
    std::string title{};
    std::optional<std::string> body{};
    bool operator==(const ActiveNotification&) const = default;
};

// Managed state of the notification plugin. Its calls block on the bus:
// run them off the main thread.
class Notifier {
public:
    // `bus` is the session bus, or null when there is none. The closing of
    // notifications is heard in the main context that is the calling
    // thread's default when the notifier is made.
    explicit Notifier(GDBusConnection* bus);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // A notification server runs on the bus or can be started by it.
    bool server_available() const;
    // Shows the notification and gives its id: the options' own, else the
    // server's. Showing again under an id that is still active replaces
    // that notification.
    std::expected<std::int64_t, std::string> notify(const NotificationOptions& options);
    // Closes a notification sent under `id`; other ids are let be.
    std::expected<void, std::string> close(std::int64_t id);
    // The notifications sent and not closed yet, by id.
    std::vector<ActiveNotification> active() const;

    struct Sent {
        std::uint32_t server_id = 0;
        std::string title;
        std::optional<std::string> body;
    };
    // Shared with the bus's signal handler, which may outlive the notifier.
    struct Tracker {
        std::mutex mutex;  // "sent notifications"
        std::map<std::int64_t, Sent> sent;
    };

private:
    GDBusConnection* bus_;
    unsigned subscription_ = 0;
    std::shared_ptr<Tracker> tracker_ = std::make_shared<Tracker>();
};

// The notify operation of the application: the managed Notifier, asked off
// the I/O threads; while the application runs without one (no shell), the
// failure says so.
class AppNotices final : public app::state::DesktopNotices {
public:
    explicit AppNotices(const AppHandle& app) : app_(app) {}
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                    std::string body) override;

private:
    WeakAppHandle app_;  // the managed state holds the notices
};

// The plugin's sixteen commands, on the managed Notifier.
void add_notification_commands(const AppHandle& app);

}  // namespace trelvin::desktop
