#pragma once
// The pin file of an npm-distributed agent: which installed version it runs
// and which one ran before, with pinning (which prunes other version folders)
// and rolling back. Nothing here serializes two operations on one agent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace trelvin::agents {

struct Pins {
    std::optional<std::string> current;
    std::optional<std::string> previous;
    bool operator==(const Pins&) const = default;
};

inline constexpr std::string_view kPinsFile = "pins.json";

// {"current":…,"previous":…}, compact, each a string or null.
std::string pins_text(const Pins& pins);

// <folder>/pins.json; empty pins for a missing, unreadable or malformed file.
Pins load_pins(const std::filesystem::path& folder);

// Creates the folder when missing and replaces pins.json atomically.
Result<void> save_pins(const std::filesystem::path& folder, const Pins& pins);

// Makes `version` current (the old current becomes previous; nothing is
// written when it already is current), then removes every version folder
// other than current and previous. Dot folders (installs in progress) and
// files stay.
Result<void> pin_agent_version(const std::filesystem::path& folder, std::string_view version);

// previous becomes current (possibly none: unpinned) and previous none.
// Fails with Provider "there is no earlier version to go back to" when
// nothing is pinned.
Result<void> rollback_pin(std::string_view key);

}  // namespace trelvin::agents
