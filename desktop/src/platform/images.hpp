#pragma once
// The image plugin: RGBA images a page makes from its own pixels or from
// PNG and JPEG bytes or files, kept as resources of its window and used by
// menus and menu-bar icons. Decoding is the desktop's image library's (the
// shell offers an ImageDecoder); everything is bounded before pixels are
// made, since the bytes and files come from outside.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/command_table.hpp"
#include "ipc/resources.hpp"
#include "json/record.hpp"

namespace trelvin::desktop {

inline constexpr std::uint32_t kMaxImageSide = 8192;
// A page reads an image's pixels back as a JSON array: a million pixels is
// four million numbers, as much as that form should carry.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 20;
inline constexpr std::size_t kMaxImageBytes = std::size_t{16} << 20;  // PNG or JPEG bytes, or a file

// Eight bits per channel, straight (not premultiplied) alpha, rows top to
// bottom without padding.
class Image final : public Resource {
public:
    // Fails unless the size is within the limits and `rgba` holds exactly
    // width × height × 4 bytes.
    static std::expected<std::shared_ptr<Image>, std::string> from_rgba(std::string rgba, std::uint32_t width,
                                                                        std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::string& rgba() const { return rgba_; }

private:
    Image(std::string rgba, std::uint32_t width, std::uint32_t height)
        : rgba_(std::move(rgba)), width_(width), height_(height) {}
    std::string rgba_;
    std::uint32_t width_, height_;
};

// Whether an image of this size may be made; the refusal names the limit.
std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height);

enum class ImageFormat { Png, Jpeg };
// The format by the bytes' signature; none for anything else.
std::optional<ImageFormat> image_format(std::string_view bytes);

struct ImageSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const ImageSize&) const = default;
};
// The size a PNG or JPEG header states, read before anything is decoded.
std::expected<ImageSize, std::string> image_size_of(std::string_view bytes);

// Any thread; decodes without the main loop.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // PNG or JPEG bytes to an Image; other formats and images beyond the
    // limits are refused before their pixels are decoded.
    virtual std::expected<std::shared_ptr<Image>, std::string> decode(std::string_view bytes) const = 0;
};

// Bytes as a page sends them: an array of numbers from 0 to 255, at most
// kMaxImageBytes of them.
struct ByteArray {
    std::string bytes;
};
json::ReadResult<void> read_value(const json::Node& node, ByteArray& out);

// The calling window's image `rid` ("Resource 3 is not an image.").
std::expected<std::shared_ptr<Image>, std::string> window_image(const AppHandle& app, std::string_view window,
                                                                ResourceId rid);

// new {rgba, width, height}, from_bytes {bytes}, from_path {path}: the new
// image's resource id; rgba {rid}: its bytes as an array of numbers; size
// {rid}: {width, height}.
CommandTable image_command_table();

}  // namespace trelvin::desktop
