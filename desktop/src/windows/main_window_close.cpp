/*
 * Decides what follows a close of the main window: ask the application to exit, or keep running
 * and tell the person once. The notice runs as a task that moves the file and notification work to
 * the blocking pool. Two guards keep it from repeating: an atomic flag within this run and a
 * member of the notices file across runs. The handled counter goes up only after a path's own
 * work.
 */
#include "windows/main_window_close.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "platform/notifications.hpp"
#include "util/fs.hpp"
#include "windows/run_event.hpp"

namespace trelvin::desktop {

std::atomic<std::uint32_t> main_window_closes_handled{0};

namespace {

namespace fs = std::filesystem;

// notices.json holds a few flags; anything bigger is not ours.
constexpr std::size_t kMaxNoticesBytes = 64 * 1024;

// Set by the first close of this run that may need the notice, so that
// closes in quick succession never send it twice.
std::atomic<bool> notice_handled{false};

// A missing, oversized, malformed or non-object file reads as an empty object, so callers need no
// error path.
json::ordered_json read_notices(const fs::path& file) {
    auto text = util::read_regular_file(file, kMaxNoticesBytes, util::FinalLink::Follow);
    if (!text) return json::ordered_json::object();
    auto value = json::read(*text);
    if (!value || !value->is_object()) return json::ordered_json::object();
    return std::move(*value);
}

void warn(const std::string& text) { std::fputs(fmt::format("warning: {}\n", text).c_str(), stderr); }

// Shows the notice unless it was ever shown; blocks on the file and the bus.
void tell_once(const std::shared_ptr<Notifier>& notifier) {
    const fs::path file = paths::config_dir() / kNoticesFile;
    if (menubar_notice_shown(file)) return;
    if (!notifier) return;
    NotificationOptions options;
    options.title = std::string(kMenubarNoticeTitle);
    options.body = std::string(kMenubarNoticeBody);
    if (auto sent = notifier->notify(options); !sent) {
        // Nothing was said, so the next run tries again.
        warn("could not say that Trelvin keeps running in the menu bar: " + sent.error());
        return;
    }
    // Recorded only after the notice went out. If the write fails, a later run finds no record and
    // shows the notice again.
    if (auto kept = remember_menubar_notice(file); !kept)
        warn(fmt::format("could not write {}: {}", file.string(), kept.error()));
}

// The handle is taken by value so that the coroutine has its own copy after main_window_closed has
// returned.
boost::asio::awaitable<void> tell_once_task(AppHandle app) {
    auto job = [notifier = app.state().get<Notifier>()] { tell_once(notifier); };
    co_await app.runtime().run_blocking(std::move(job));
    main_window_closes_handled.fetch_add(1);
}

}  // namespace

bool menubar_notice_shown(const fs::path& file) {
    const auto notices = read_notices(file);
    auto it = notices.find(kMenubarNoticeKey);
    // Only a JSON true counts; a 1 or the text "true" does not.
    return it != notices.end() && *it == true;
}

std::expected<void, std::string> remember_menubar_notice(const fs::path& file) {
    auto notices = read_notices(file);
    notices[std::string(kMenubarNoticeKey)] = true;
    auto text = json::write_pretty(notices);
    if (!text) return std::unexpected(text.error().message());
    std::error_code ec;
    // A folder that already exists is no error, so ec is set only when it could not be made.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto written = util::write_atomic_with_mode(file, *text + "\n", 0600); !written)
        return std::unexpected(written.error().message());
    return {};
}

void main_window_closed(const AppHandle& app, bool menubar_shown) {
    if (!menubar_shown) {
        request_app_exit(app, 0);
        main_window_closes_handled.fetch_add(1);
        return;
    }
    // exchange sets the flag and reads its old value in one step, so of two quick closes just one
    // starts the task.
    if (notice_handled.exchange(true)) {
        main_window_closes_handled.fetch_add(1);
        return;
    }
    // Spawned and not waited for, since the main thread must not block on the file or the bus.
    app.runtime().spawn(tell_once_task(app));
}

}  // namespace trelvin::desktop
