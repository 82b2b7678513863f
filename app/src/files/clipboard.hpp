#pragma once
// Data between the front-end and the desktop: a text put on the clipboard
// by the desktop's clipboard program, a recorded clip saved to the download
// folder, and the files the person picked read for the front-end.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder.hpp"

namespace trelvin::app::files {

// Picked files larger than this are left out.
inline constexpr std::uint64_t kPickedFileLimitBytes = 20ull << 20;

// wl-copy when WAYLAND_DISPLAY is present (even empty), else xclip; run
// without LC_ALL and with LC_CTYPE=UTF-8, so the text is taken as UTF-8.
boost::asio::awaitable<FileAnswer> copy_text(std::string text);

inline constexpr std::string_view kFileDialogClosed = "the file dialog closed unexpectedly";
inline constexpr std::string_view kClipToClipboard = "Copying a video needs macOS; save it instead.";

// What export_clip is sent: the body, whether it was JSON rather than raw
// bytes, and the headers x-name and x-to as sent.
struct ClipRequest {
    std::string body;
    bool json_body = false;
    std::optional<std::string> name;
    std::optional<std::string> to;
};
// 5 to 120 bytes of ASCII letters, digits, "-", "_" and ".", not starting
// with ".", ending in ".mp4" or ".webm".
bool is_clip_name(std::string_view name);
// Saves the clip in `downloads` (the desktop's download folder, or why it
// names none) under its name, numbered " (2)" to " (999)" when taken, and
// gives the file's path. A clip for the clipboard is refused before
// anything is written: this platform copies no video.
FileAnswer export_clip(const ClipRequest& clip,
                       const std::expected<std::filesystem::path, std::string>& downloads);

// The records {name, data} of the chosen files that can be read, in order;
// others (not local, vanished, unreadable, over the limit, not regular
// files) are left out. Blocking.
json::ordered_json read_picked_files(const std::vector<std::string>& chosen);

}  // namespace trelvin::app::files
