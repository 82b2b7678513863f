#pragma once
// Images and the desktop's image library (gdk-pixbuf): decoding PNG and
// JPEG for the image plugin, and pictures for menus and menu-bar icons.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/images.hpp"

namespace trelvin::shell {

// Decodes only the two formats its signatures name, with the loader of that
// format, and refuses an image beyond the limits as soon as its header tells
// its size, before any pixel is made.
class PixbufDecoder final : public desktop::ImageDecoder {
public:
    std::expected<std::shared_ptr<desktop::Image>, std::string> decode(std::string_view bytes) const override;
};

// A new pixbuf holding a copy of the image (one reference for the caller).
GdkPixbuf* pixbuf_of(const desktop::Image& image);
// The image as PNG bytes.
std::expected<std::string, std::string> png_of(const desktop::Image& image);

}  // namespace trelvin::shell
