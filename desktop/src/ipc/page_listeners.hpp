#pragma once
// The event listeners pages register through the event plugin. Every
// window's page gets the events sent to every window and those sent to it
// (the shell's batches); a listener adds the page's own handler number to
// the events it hears, so that the page can call that handler, and with a
// target it hears the events sent to that window as well. A listener is
// heard in the window that registered it and in no other.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/page_ids.hpp"

namespace trelvin::desktop {

using PageListenerId = PageId;

inline constexpr std::size_t kMaxPageListeners = 4096;
inline constexpr std::size_t kMaxEventName = 256;

struct PageListener {
    std::string event;
    // The window whose events it hears; none: its own window's.
    std::optional<std::string> target;
    std::uint32_t handler = 0;  // the page's number for its handler
};

// An event name: letters, digits and - / : _, at most kMaxEventName bytes.
std::expected<void, std::string> check_event_name(std::string_view event);

// Managed state.
class PageListeners {
public:
    std::expected<PageListenerId, std::string> listen(std::string_view window, PageListener listener);
    std::expected<void, std::string> unlisten(std::string_view window, std::string_view event,
                                              PageListenerId id);
    // The handlers in `window` that hear `event` sent to `target` (none: to
    // every window), in the order they were registered.
    std::vector<std::uint32_t> handlers(std::string_view window, std::string_view event,
                                        std::optional<std::string_view> target) const;
    void forget_window(std::string_view window);

private:
    mutable std::mutex mutex_;  // "page listeners"
    WindowIds<PageListener> ids_{kMaxPageListeners};
};

// The application's listeners, made on first use.
std::shared_ptr<PageListeners> page_listeners(const AppHandle& app);

// A window's page went away (a reload, or the window itself): its listeners
// and resources go with it. Main thread.
void forget_page(const AppHandle& app, std::string_view window);

}  // namespace trelvin::desktop
