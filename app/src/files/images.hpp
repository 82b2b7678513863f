#pragma once
// Images for display and sharing, as data URLs: images a chat names by full
// path (read, opened, revealed), images of a tab's folder for sharing, and
// image files of the workspace folder for the viewer.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

// Images are read whole; none larger than this.
inline constexpr std::uint64_t kImageLimitBytes = 25ull << 20;

// The person's windows for the chat and share image commands.
bool image_window(std::string_view label);

// "data:{mime};base64,{bytes}".
std::string image_data_url(std::string_view mime, std::string_view bytes);

struct ChatImage {
    std::filesystem::path path;  // canonical
    std::string mime;
};
// A chat's image: a full path whose canonical name is an image's.
std::expected<ChatImage, std::string> chat_image_path(std::string_view path);

// Whether the canonical path lies in one of the folders (each made
// canonical; one that cannot be is skipped).
bool inside_any_folder(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// The commands read_chat_image, share_read_image and read_workspace_image.
FileAnswer read_chat_image(std::string_view label, std::string_view path);
boost::asio::awaitable<FileAnswer> share_read_image(sessions::SessionsManager& manager,
                                                    std::string_view label, std::string session,
                                                    std::string path);
boost::asio::awaitable<FileAnswer> read_workspace_image(sessions::SessionsManager& manager, std::string path);

// What open_chat_image hands to the desktop: an image inside the active
// tab's folder or the configuration folder, revealed when it is an SVG.
struct ImageTarget {
    std::filesystem::path path;
    bool reveal = false;
};
boost::asio::awaitable<std::expected<ImageTarget, std::string>> open_chat_image_target(
    sessions::SessionsManager& manager, std::string_view label, std::string path);
// reveal_chat_image's path: any image a chat names.
std::expected<std::filesystem::path, std::string> reveal_chat_image_target(std::string_view label,
                                                                           std::string_view path);

}  // namespace trelvin::app::files
