/*
 * Holds import links in one process-wide list from the moment they arrive until the main window
 * asks for them. A payload that arrives at run time is checked as a whole, filtered into the list
 * under its mutex, and announced by an event that carries no links itself. The front-end then
 * fetches them with the command, which empties the list as it hands it over.
 */
#include "platform/opened_links.hpp"

#include <algorithm>
#include <utility>

#include "startup/builtin_config.hpp"

namespace trelvin::desktop {

bool is_import_link(std::string_view link) {
    // The minimum of 17 bytes is tested first, so reading byte 16, just past the prefix, stays in
    // range.
    return link.size() >= kMinImportLinkBytes && link.size() <= kMaxImportLinkBytes &&
           link.starts_with(kImportLinkPrefix) && link[kImportLinkPrefix.size()] == '?';
}

void OpenedLinks::keep(std::span<const std::string> links) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links) {
        if (!is_import_link(link)) continue;
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) continue;
        links_.push_back(link);
    }
    // Trimmed from the front: of six links held, the first two go.
    if (links_.size() > kMaxOpenedLinks)
        links_.erase(links_.begin(), links_.end() - static_cast<std::ptrdiff_t>(kMaxOpenedLinks));
}

std::vector<std::string> OpenedLinks::take() {
    std::vector<std::string> taken;
    std::lock_guard lock(mutex_);
    taken.swap(links_);
    return taken;
}

OpenedLinks& opened_links() {
    static OpenedLinks links;
    return links;
}

void keep_opened_links(std::span<const std::string> links) { opened_links().keep(links); }

std::optional<std::vector<std::string>> links_of_payload(const json::ordered_json& payload) {
    if (!payload.is_array()) return std::nullopt;
    std::vector<std::string> links;
    links.reserve(payload.size());
    for (const auto& item : payload) {
        if (!item.is_string()) return std::nullopt;
        links.push_back(item.get<std::string>());
    }
    return links;
}

void on_links_opened(const AppHandle& app, const json::ordered_json& payload,
                     const std::function<void()>& raise_main) {
    auto links = links_of_payload(payload);
    if (!links) return;
    keep_opened_links(*links);
    if (raise_main) raise_main();
    // Sent even when nothing was kept: the front-end then takes an empty list.
    app.emit_to(std::string(kMainWindowLabel), std::string(kLinksOpenedEvent), nullptr);
}

CommandResult take_opened_links(CallingWindow window) {
    // Another window must not empty the list before the main window has read it.
    if (window.label != kMainWindowLabel) return json::ordered_json::array();
    return json::ordered_json(opened_links().take());
}

}  // namespace trelvin::desktop
