#pragma once
// The phone and relay lists (phone-devices.json, relay-browsers.json) are
// written whole, so that a reader sees the old list or the new one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvin::app::phone {

// Replaces `path` with `bytes` through a 0600 temporary sibling, creating
// missing folders. "No folder for the file." for an empty path or the root;
// otherwise a failure is the system's text and leaves the target as it was.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace trelvin::app::phone
