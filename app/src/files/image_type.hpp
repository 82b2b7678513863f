#pragma once
// The one table of image media types, by a path's extension.
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::files {

// The media type of an image named by `path` (its last component's text
// after the last ".", lower-cased); none for anything else.
std::optional<std::string> image_mime_type(std::string_view path);

}  // namespace trelvin::app::files
