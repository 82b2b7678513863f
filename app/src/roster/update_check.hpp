#pragma once
// The daily question to npm and the ACP registry: the newest version of each
// managed agent, kept with the time of the check, the first error met and the
// person's automatic-update choice in agents/updates.json of the data folder.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "roster/services.hpp"

namespace trelvin::app::roster {

struct Checked {
    // Milliseconds since the epoch at the end of the last check; 0: none yet.
    std::uint64_t checked_at = 0;
    // Agent key to the newest version found.
    std::map<std::string, std::string> latest{};
    // Display text of the first error the last check met.
    std::optional<std::string> error{};
    // "auto" in the file: agents are updated without asking.
    bool auto_update = true;
    bool operator==(const Checked&) const = default;
};

// data_dir/agents/updates.json; only builds the path.
std::filesystem::path updates_file();

// {"checked_at":…,"latest":{…},"error":…,"auto":…}
std::string checked_text(const Checked& checked);

// The defaults for a file that is missing, unreadable or not a Checked:
// "checked_at" and "latest" required, "error" none and "auto" true when
// absent, a field given twice or text after the object refused. Never fails.
Checked load_update_check();

// Creates the agents folder and replaces the file whole (through a temporary
// file, so a crash mid-write never leaves one that reads as the defaults).
// Fails with the operating system's message.
std::expected<void, std::string> save_update_check(const Checked& checked);

// Asks npm about each installed npm agent, one at a time, then the ACP
// registry once for the others, and records what it found: latest replaced
// whole, the first error kept. Fails only when updates.json cannot be written.
boost::asio::awaitable<std::expected<void, std::string>> check_agent_updates(RosterServices& services);

// Milliseconds since the epoch; 0 before it.
std::uint64_t now_ms();

}  // namespace trelvin::app::roster
