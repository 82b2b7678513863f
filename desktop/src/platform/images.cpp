/*
 * Makes images from raw RGBA bytes or from encoded pictures, and keeps them in the resource table
 * under the calling window's label. make_image does so at once; from_bytes and from_path go
 * through decoded, which reads and decodes on the blocking pool and stores the result afterwards.
 * The page holds only the resource id, which rgba and size turn back into the image through
 * window_image. The size and header checks further down set the limits and read dimensions without
 * decoding pixels.
 */
#include "platform/images.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "ipc/dispatcher.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

using boost::asio::awaitable;
using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
constexpr CommandKind async = CommandKind::Async;

// The label given here is the one window_image needs later to find the image again under its id.
std::expected<ResourceId, std::string> keep(const AppHandle& app, std::string_view window,
                                            std::shared_ptr<Image> image) {
    return resource_table(app)->add(window, std::move(image));
}

CommandResult make_image(const AppHandle& app, CallingWindow window, ByteArray rgba, std::uint32_t width,
                         std::uint32_t height) {
    auto image = TRY(Image::from_rgba(std::move(rgba.bytes), width, height));
    return TRY(keep(app, window.label, std::move(image)));
}

// Decoding takes a while for a large picture: it runs on the blocking pool.
awaitable<CommandResult> decoded(const AppHandle& app, std::string window,
                                 std::shared_ptr<ImageDecoder> decoder,
                                 std::function<std::expected<std::string, std::string>()> read) {
    // Owns the decoder and the reader, so both stay alive while the pool works. A failed read
    // returns its own error and skips the decoding.
    auto job = [decoder, read = std::move(read)]() -> std::expected<std::shared_ptr<Image>, std::string> {
        auto bytes = read();
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return decoder->decode(*bytes);
    };
    auto image = co_await app.runtime().run_blocking(std::move(job));
    auto kept = CO_TRY(std::move(image));
    // The image is stored only after the await, so the pool job itself never touches the resource
    // table.
    co_return CO_TRY(keep(app, window, std::move(kept)));
}

awaitable<CommandResult> from_bytes(const AppHandle& app, CallingWindow window, Managed<ImageDecoder> decoder,
                                    ByteArray bytes) {
    // std::function needs a callable that can be copied. Sharing the buffer makes such copies
    // cheap, but the reader moves the bytes out, so it can run only once.
    auto shared = std::make_shared<std::string>(std::move(bytes.bytes));
    return decoded(app, std::move(window.label), decoder.value,
                   [shared]() -> std::expected<std::string, std::string> { return std::move(*shared); });
}

awaitable<CommandResult> from_path(const AppHandle& app, CallingWindow window, Managed<ImageDecoder> decoder,
                                   std::string path) {
    return decoded(
        app, std::move(window.label), decoder.value, [path]() -> std::expected<std::string, std::string> {
            // Runs inside the pool job, so a slow disk does not hold up the caller. The limit is
            // the same one that ByteArray's reader applies to bytes sent by the page.
            auto bytes = util::read_regular_file(path, kMaxImageBytes);
            if (!bytes)
                return std::unexpected("The image cannot be read: " + bytes.error().io_error().message());
            return std::move(*bytes);
        });
}

CommandResult rgba(const AppHandle& app, CallingWindow window, ResourceId rid) {
    auto image = TRY(window_image(app, window.label, rid));
    json::ordered_json out = json::ordered_json::array();
    // Four numbers go out per pixel, 16 for a 2 x 2 image, so the room is reserved once instead of
    // growing step by step.
    out.get_ref<json::ordered_json::array_t&>().reserve(image->rgba().size());
    // Read as unsigned char so that bytes above 127 go out as 128 to 255 and not as negative
    // numbers.
    for (unsigned char byte : image->rgba()) out.push_back(byte);
    return out;
}

CommandResult size(const AppHandle& app, CallingWindow window, ResourceId rid) {
    auto image = TRY(window_image(app, window.label, rid));
    return json::ordered_json{{"width", image->width()}, {"height", image->height()}};
}

constexpr StaticCommandTable image_plugin{std::array{
    command<body<&make_image>>("new", sync, app | window, "rgba", "width", "height"),
    command<body<&from_bytes>>("from_bytes", async, app | window, "bytes"),
    command<body<&from_path>>("from_path", async, app | window, "path"),
    command<body<&rgba>>("rgba", sync, app | window, "rid"),
    command<body<&size>>("size", sync, app | window, "rid"),
}};

}  // namespace

std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return std::unexpected(std::string("An image has at least one pixel."));
    // The sides are tested before the product, so sides over the limit never reach the
    // multiplication, where very large values could wrap around to a small count.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return std::unexpected(
            fmt::format("An image of {} x {} pixels is too large: images are at most {} pixels wide and high "
                        "and hold at most {} pixels.",
                        width, height, kMaxImageSide, kMaxImagePixels));
    return {};
}

std::expected<std::shared_ptr<Image>, std::string> Image::from_rgba(std::string rgba, std::uint32_t width,
                                                                    std::uint32_t height) {
    TRY_VOID(check_image_size(width, height));
    // Widened to 64 bits before multiplying, as the product of two 32-bit sides may not fit in 32.
    // A 3 x 2 image needs exactly 24 bytes; fewer or more are refused.
    const std::uint64_t expected = std::uint64_t{width} * height * 4;
    if (rgba.size() != expected)
        return std::unexpected(fmt::format("An RGBA image of {} x {} pixels has {} bytes, not {}.", width,
                                           height, expected, rgba.size()));
    return std::shared_ptr<Image>(new Image(std::move(rgba), width, height));
}

// Looks only at the leading signature, so a match does not mean that the rest of the data is
// whole.
std::optional<ImageFormat> image_format(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (bytes.starts_with("\xff\xd8\xff")) return ImageFormat::Jpeg;
    return std::nullopt;
}

namespace {

// Reads n bytes, at most 4, most significant first: 0x01 0x2C gives 300. The caller makes sure
// that at + n lies within the data. The cast keeps bytes above 127 from being sign-extended into
// the result.
std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The frame header (SOF0 to SOF15, but for the table markers among them).
std::optional<ImageSize> jpeg_size(std::string_view b) {
    // Starts past the two-byte start marker, which image_format has already matched.
    std::size_t i = 2;
    while (i + 1 < b.size()) {
        // Each segment must begin with 0xff. Any further 0xff bytes are padding, and the loop
        // below skips them to reach the marker code.
        if (static_cast<unsigned char>(b[i]) != 0xff) return std::nullopt;
        while (i < b.size() && static_cast<unsigned char>(b[i]) == 0xff) ++i;
        if (i >= b.size()) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(b[i++]);
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
        // At the end of the image or the start of the scan the headers are over, so a size not
        // found by now is not looked for in the pixel data.
        if (marker == 0xd9 || marker == 0xda || i + 2 > b.size()) return std::nullopt;
        const std::uint32_t length = big_endian(b, i, 2);
        // The length counts its own two bytes, so a smaller value is malformed. Refusing it also
        // makes sure that each step moves forward.
        if (length < 2) return std::nullopt;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 7 || i + 7 > b.size()) return std::nullopt;
            // From i come the length (2 bytes), the precision (1), the height (2) and the width
            // (2), hence the seven bytes asked for above. The height is stored first, but
            // ImageSize takes the width first: 00 11 08 01 2C 02 58 gives 600 wide and 300 high.
            return ImageSize{big_endian(b, i + 5, 2), big_endian(b, i + 3, 2)};
        }
        // May land past the end when the data is cut short; the loop condition then stops the
        // search and the answer is none.
        i += length;
    }
    return std::nullopt;
}

}  // namespace

std::expected<ImageSize, std::string> image_size_of(std::string_view bytes) {
    const auto format = image_format(bytes);
    std::optional<ImageSize> size;
    // A PNG has 8 signature bytes, a 4-byte chunk length and the name IHDR at 12, then the width
    // at 16 and the height at 20, so 24 bytes are enough. The size is returned as written; its
    // limits are the task of check_image_size.
    if (format == ImageFormat::Png && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR")
        size = ImageSize{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
    else if (format == ImageFormat::Jpeg)
        size = jpeg_size(bytes);
    // Comes before the test of the size, so that an unknown format gets its own message and not
    // the one about the header.
    if (!format) return std::unexpected(std::string("The image is neither PNG nor JPEG."));
    if (!size) return std::unexpected(std::string("The image's header does not tell its size."));
    return *size;
}

json::ReadResult<void> read_value(const json::Node& node, ByteArray& out) {
    if (!node->is_array()) return std::unexpected(node.invalid_type("a sequence"));
    // Checked before the reserve, so an oversized array costs no second allocation.
    if (node->size() > kMaxImageBytes)
        return std::unexpected(node.invalid_value(fmt::format("at most {} bytes", kMaxImageBytes)));
    std::string bytes;
    bytes.reserve(node->size());
    for (const auto& element : *node) {
        // Negative numbers and fractions are not unsigned and fail here too. The bytes gather in a
        // local string, so `out` is unchanged on failure.
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255)
            return std::unexpected(node.invalid_value("a sequence of numbers from 0 to 255"));
        bytes.push_back(static_cast<char>(element.get<std::uint64_t>()));
    }
    out.bytes = std::move(bytes);
    return {};
}

std::expected<std::shared_ptr<Image>, std::string> window_image(const AppHandle& app, std::string_view window,
                                                                ResourceId rid) {
    return resource_table(app)->get<Image>(window, rid, "an image");
}

CommandTable image_command_table() {
    static constexpr CommandTable table = image_plugin.table();
    return table;
}

}  // namespace trelvin::desktop
