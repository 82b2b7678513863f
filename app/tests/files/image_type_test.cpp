// The image media types by extension.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/image_type.hpp"

namespace {

using trelvin::app::files::image_mime_type;

TEST(ImageMimeType, Table) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"shot.PNG", "image/png"},        {"/a/photo.JPEG", "image/jpeg"}, {"x.jpg", "image/jpeg"},
        {"x.gif", "image/gif"},           {"x.webp", "image/webp"},        {"x.svg", "image/svg+xml"},
        {"x.bmp", "image/bmp"},           {"icon.ico", "image/x-icon"},    {"x.avif", "image/avif"},
        {"/a/folder.png", "image/png"},   {".png", std::nullopt},          {"/a/.png", std::nullopt},
        {"archive.png.gz", std::nullopt}, {"png", std::nullopt},           {"..", std::nullopt},
        {"a.png/notes", std::nullopt},    {"x.tiff", std::nullopt},        {"x.\xff", std::nullopt},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(image_mime_type(path), mime) << path;
}

}  // namespace
