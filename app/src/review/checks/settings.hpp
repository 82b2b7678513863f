#pragma once
// The check setting of each space, kept in checks.json in the data folder
// and read afresh at every use. A file that does not read, in any part,
// turns every space's checks off.
#include <map>
#include <string>
#include <string_view>

namespace trelvin::app::review {

inline constexpr std::string_view kChecksFile = "checks.json";

struct SpaceCheck {
    bool on = false;
    // Empty: the command is detected in the tab's folder.
    std::string command{};
    bool operator==(const SpaceCheck&) const = default;
};

using CheckSettings = std::map<std::string, SpaceCheck>;

// The table that `text` holds; empty when it does not read. A group given
// twice keeps its later value.
CheckSettings check_settings_from_text(std::string_view text);

// checks.json's table; empty when the file is missing or does not read.
CheckSettings load_check_settings();
// The group's setting, or the default (off, no command).
SpaceCheck space_check_setting(std::string_view group);

}  // namespace trelvin::app::review
