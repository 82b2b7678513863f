#pragma once
// Import links the application was opened with, kept for the front-end until
// it takes them: only "trelvin://import?…" links, the last four, each once.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"
#include "json/value.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kImportLinkPrefix = "trelvin://import";
inline constexpr std::size_t kMinImportLinkBytes = kImportLinkPrefix.size() + 1;
inline constexpr std::size_t kMaxImportLinkBytes = 16384;
inline constexpr std::size_t kMaxOpenedLinks = 4;
inline constexpr std::string_view kLinksOpenedEvent = "links-opened";

// The prefix followed at once by a query, within the byte limits.
bool is_import_link(std::string_view link);

class OpenedLinks {
public:
    // Appends the import links among `links` not held yet, in their order,
    // then keeps only the newest four.
    void keep(std::span<const std::string> links);
    // The whole list, leaving it empty.
    std::vector<std::string> take();

private:
    std::mutex mutex_;  // "opened links"
    std::vector<std::string> links_;
};

// The process-wide list; empty at the start of every process.
OpenedLinks& opened_links();

void keep_opened_links(std::span<const std::string> links);

// The links of an event payload (a JSON array of texts), or none when the
// payload is not such an array.
std::optional<std::vector<std::string>> links_of_payload(const json::ordered_json& payload);

// Links that arrive while the application runs: kept, then the main window
// is raised by `raise_main` and told with "links-opened". A payload that is
// not a list of links changes nothing.
void on_links_opened(const AppHandle& app, const json::ordered_json& payload,
                     const std::function<void()>& raise_main);

// The command: the main window takes the list, any other window gets [].
CommandResult take_opened_links(CallingWindow window);

}  // namespace trelvin::desktop
