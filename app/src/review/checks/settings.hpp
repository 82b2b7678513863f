#pragma once
// The check setting of each space, kept in checks.json in the data folder
// and read afresh at every use. A file that does not read, in any part,
// turns every space's checks off.
#include <expected>
#include <filesystem>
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

// The key of a folder's check setting: the real path of its repository (a
// linked worktree's main repository, when the worktree's link back names
// this folder), else the folder's own real path, so a folder elsewhere
// with the same name never shares it. Blocking.
std::string check_settings_key(const std::filesystem::path& folder);

// The setting under the folder's key. Settings were once kept under the
// tab's group (a folder's last name): such an entry is never carried over,
// and when it had checks on the person is told once, for that group, to
// turn them on again. Blocking.
SpaceCheck folder_check_setting(const std::filesystem::path& folder, std::string_view group);

// Pretty, groups in byte order, "{}" for an empty table, no final newline.
std::string check_settings_text(const CheckSettings& table);
// Puts `choice` under `group` in checks.json, one change at a time. A file
// that does not read is set aside first. The system's error text when the
// file cannot be written. Blocking.
std::expected<void, std::string> set_space_check(const std::string& group, SpaceCheck choice);

}  // namespace trelvin::app::review
