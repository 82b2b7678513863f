/*
 * Picks an image media type from the text of a path's name, without opening the file, so a match
 * says nothing about the contents.
 */
#include "files/image_type.hpp"

#include <array>
#include <utility>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

std::optional<std::string> image_mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kImages = {{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"avif", "image/avif"},
    }};
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place starts a hidden name and not an extension: ".png" gives none, while
    // "a.tar.PNG" is cut to "PNG" and gives "image/png" because the table is compared without
    // regard to case.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (!util::is_valid_utf8(extension)) return std::nullopt;
    for (const auto& [ext, mime] : kImages)
        if (util::ascii_iequal(extension, ext)) return std::string(mime);
    return std::nullopt;
}

}  // namespace trelvin::app::files
