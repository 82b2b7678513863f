/*
 * Keeps the pages' listener registrations in one id table behind a mutex and works out which
 * handler numbers an event reaches in a window. No handler is called here; the lookup only returns
 * the numbers. Names are checked before registration, and dropping a page clears its listeners
 * together with its resources.
 */
#include "ipc/page_listeners.hpp"

#include <fmt/format.h>

#include "ipc/resources.hpp"

namespace trelvin::desktop {

std::expected<void, std::string> check_event_name(std::string_view event) {
    const bool fits = !event.empty() && event.size() <= kMaxEventName;
    bool plain = true;
    for (unsigned char c : event)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '/' || c == ':' || c == '_');
    if (fits && plain) return {};
    // The echoed name is cut to 256 bytes, so an oversized one cannot swell the message.
    return std::unexpected(
        fmt::format("An event name is 1 to {} letters, digits and the characters - / : _, not {:?}.",
                    kMaxEventName, std::string(event.substr(0, kMaxEventName))));
}

std::expected<PageListenerId, std::string> PageListeners::listen(std::string_view window,
                                                                 PageListener listener) {
    if (auto good = check_event_name(listener.event); !good) return std::unexpected(good.error());
    std::lock_guard lock(mutex_);
    auto id = ids_.add(window, std::move(listener));
    if (!id)
        return std::unexpected(
            fmt::format("This window has {} event listeners, as many as it may; remove some of them first.",
                        ids_.limit()));
    return *id;
}

std::expected<void, std::string> PageListeners::unlisten(std::string_view window, std::string_view event,
                                                         PageListenerId id) {
    std::lock_guard lock(mutex_);
    const PageListener* found = ids_.find(window, id);
    // The event must match as well as the id, so a wrong pair removes nothing. The pointer is good
    // only until take erases the entry, hence one lock over both.
    if (found == nullptr || found->event != event)
        return std::unexpected(fmt::format("This window has no listener {} of the event {:?}.", id,
                                           std::string(event.substr(0, kMaxEventName))));
    ids_.take(window, id);
    return {};
}

std::vector<std::uint32_t> PageListeners::handlers(std::string_view window, std::string_view event,
                                                   std::optional<std::string_view> target) const {
    std::vector<std::uint32_t> out;
    std::lock_guard lock(mutex_);
    ids_.each(window, [&](PageListenerId, const PageListener& l) {
        if (l.event != event) return;
        // In window "main", a listener without a target hears events sent to "main"; one with
        // target "side" hears those sent to "side" but not to "main". Both hear an event sent to
        // every window.
        const std::string_view hears = l.target ? std::string_view(*l.target) : window;
        if (!target || *target == hears) out.push_back(l.handler);
    });
    return out;
}

void PageListeners::forget_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    // The id counter survives, so a reloaded page gets new numbers and an old id finds nothing.
    ids_.take_all(window);
}

std::shared_ptr<PageListeners> page_listeners(const AppHandle& app) {
    return app.state().get_or_make<PageListeners>();
}

void forget_page(const AppHandle& app, std::string_view window) {
    page_listeners(app)->forget_window(window);
    resource_table(app)->forget_window(window);
}

}  // namespace trelvin::desktop
