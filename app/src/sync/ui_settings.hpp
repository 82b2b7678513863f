#pragma once
// The window's settings as the backend keeps them: the few that travel with
// settings sync, and that closing a tab reads, in settings.json of the
// configuration folder.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::sync {

inline constexpr std::string_view kUiSettingsFile = "settings.json";

// Compared byte for byte.
const std::array<std::string_view, 13>& ui_settings_keys();

// The members of `value` whose keys are synced, in the value's order; an
// empty object for anything but an object.
json::ordered_json synced_ui_settings(const json::ordered_json& value);

// Writes the synced part of `body` compactly to settings.json in `folder`,
// unless the file already holds the same; the error is the sentence the
// window shows.
std::expected<void, std::string> note_settings_changed(const json::ordered_json& body,
                                                       const std::filesystem::path& folder);

// settings.json of `folder`, none when missing, unreadable or not JSON.
std::optional<json::ordered_json> read_ui_settings(const std::filesystem::path& folder);

}  // namespace trelvin::app::sync
