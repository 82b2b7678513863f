#pragma once
// The check setting of each space, kept in checks.json in the data folder
// and read afresh at every use. A file that does not read, in any part,
// turns every space's checks off.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kChecksFile = "checks.json";

struct SpaceCheck {
    bool on = false;
    // Empty: the command is detected in the tab's folder.
    std::string command{};
    bool operator==(const SpaceCheck&) const = default;
};

// An object (other keys skipped) or an array of one or two values.
json::ReadResult<void> read_value(const json::Node& node, SpaceCheck& out);

using CheckSettings = std::map<std::string, SpaceCheck>;

// The table that `text` holds; empty when it does not read. A group given
// twice keeps its later value.
CheckSettings check_settings_from_text(std::string_view text);

// checks.json's table; empty when the file is missing or does not read.
CheckSettings load_check_settings();
// The group's setting, or the default (off, no command).
SpaceCheck space_check_setting(std::string_view group);

// Pretty, groups in byte order, "{}" for an empty table, no final newline.
std::string check_settings_text(const CheckSettings& table);
// Puts `choice` under `group` in checks.json, one change at a time. A file
// that does not read is set aside first. The system's error text when the
// file cannot be written. Blocking.
std::expected<void, std::string> set_space_check(const std::string& group, SpaceCheck choice);

}  // namespace trelvin::app::review
