#pragma once
// The person's key bindings: keybindings.json in the configuration folder,
// a JSON object of strings kept byte for byte as saved, with the older
// keybindings.toml read while the JSON file is missing. The bindings mean
// something to the front-end only.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/folder.hpp"

namespace trelvin::app::files {

inline constexpr std::string_view kKeybindingsFile = "keybindings.json";
inline constexpr std::string_view kOldKeybindingsFile = "keybindings.toml";

// The bindings as a JSON object, or null when neither file exists.
FileAnswer keybindings(const std::filesystem::path& config_dir);

// Checks `body` and writes it unchanged, replacing the file atomically: a
// kill during the save leaves the old file or the new one, whole. The
// settings import and sync call it too.
FileAnswer save_keybindings(const std::filesystem::path& config_dir, std::string_view body);

// Makes sure keybindings.json exists (from keybindings.toml converted to
// pretty JSON, else `defaults` as given) and gives its path, for the
// desktop to open.
std::expected<std::filesystem::path, std::string> ensure_keybindings_file(
    const std::filesystem::path& config_dir, std::string_view defaults);

}  // namespace trelvin::app::files
