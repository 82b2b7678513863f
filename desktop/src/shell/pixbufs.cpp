/*
 * Converts between encoded image bytes, the application's RGBA images and GdkPixbuf. Decoding
 * checks the byte count and the size in the header, feeds a loader piece by piece, and copies the
 * result into tightly packed RGBA. The way back wraps a copy of an image's pixels in a pixbuf,
 * which png_of then encodes.
 */
#include "shell/pixbufs.hpp"

#include <algorithm>
#include <cstring>

#include "platform/gerror_text.hpp"

namespace trelvin::shell {
namespace {

struct SizeCheck {
    std::string refusal;  // set once the header told a size beyond the limits
};

// Called by the loader during a write, once it knows the size. It cannot return an error, so it
// leaves the reason in the SizeCheck, which decode reads after each piece. Negative sizes count as
// 0.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    auto fits = desktop::check_image_size(static_cast<std::uint64_t>(std::max(width, 0)),
                                          static_cast<std::uint64_t>(std::max(height, 0)));
    if (fits) return;
    check->refusal = fits.error();
    // A size of nothing makes the loader give up before it makes pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::expected<std::shared_ptr<desktop::Image>, std::string> PixbufDecoder::decode(
    std::string_view bytes) const {
    if (bytes.size() > desktop::kMaxImageBytes)
        return std::unexpected(std::string("An image's bytes are at most ") +
                               std::to_string(desktop::kMaxImageBytes) + " long.");
    // The header's size decides before the loader makes any pixel; the
    // loader's own report of it guards the same limits once more.
    const auto stated = desktop::image_size_of(bytes);
    if (!stated) return std::unexpected(stated.error());
    if (auto fits = desktop::check_image_size(stated->width, stated->height); !fits)
        return std::unexpected(fits.error());
    const auto format = desktop::image_format(bytes);
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        gdk_pixbuf_loader_new_with_type(*format == desktop::ImageFormat::Png ? "png" : "jpeg", &error);
    if (loader == nullptr) return std::unexpected("No image decoder: " + desktop::take_error_text(error));
    // Lives on the stack and is lent to the signal handler, so the loader must not run after this
    // function returns.
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
    constexpr std::size_t chunk = 64 * 1024;
    bool ok = true;
    // Goes on in pieces so that a refusal or an error stops the feeding early. 150000 bytes, for
    // example, go in as 65536, 65536 and 18928.
    for (std::size_t at = 0; ok && at < bytes.size() && check.refusal.empty(); at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, &error);
    }
    // Closed on every path, as a loader must be before it is released. After a failed write error
    // is already set, and a GError must not be set over another, so the close gets null.
    const bool closed = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr);
    std::expected<std::shared_ptr<desktop::Image>, std::string> result;
    // Tested first because a refused size can also make the loader fail, and the reason worth
    // telling is the limit, not the decoder's follow-up error.
    if (!check.refusal.empty()) {
        result = std::unexpected(std::move(check.refusal));
    } else if (!ok || !closed) {
        result = std::unexpected("The image cannot be decoded: " + desktop::take_error_text(error));
    } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader); pixbuf == nullptr) {
        result = std::unexpected(std::string("The image cannot be decoded: it holds no picture."));
    } else {
        const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        std::string rgba;
        // Other layouts leave rgba empty, and from_rgba gets it that way along with the size.
        if (gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3 && width > 0 && height > 0) {
            // Widened before multiplying, so the product is not computed in int. A 3 x 2 image
            // takes 3 * 2 * 4 = 24 bytes.
            rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
            auto* out = reinterpret_cast<unsigned char*>(rgba.data());
            for (int y = 0; y < height; ++y) {
                // Rows may be padded, so each starts at a multiple of the stride, not of width *
                // channels: 3 RGB pixels use 9 bytes, yet the stride may be 12. The output has no
                // padding, which is why out simply runs on.
                const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = 0; x < width; ++x, out += 4) {
                    const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    out[3] = alpha ? p[3] : 255;
                }
            }
        }
        result = desktop::Image::from_rgba(std::move(rgba), static_cast<std::uint32_t>(std::max(width, 0)),
                                           static_cast<std::uint32_t>(std::max(height, 0)));
    }
    // Catches an error that came along with a refusal and was not reported.
    if (error != nullptr) g_error_free(error);
    // The pixbuf belongs to the loader, so this has to wait until its pixels are copied.
    g_object_unref(loader);
    return result;
}

GdkPixbuf* pixbuf_of(const desktop::Image& image) {
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
    // image may go before the pixbuf does. The stride is width * 4, as the rows are unpadded.
    GBytes* bytes = g_bytes_new(image.rgba().data(), image.rgba().size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
                                  static_cast<int>(image.height()), static_cast<int>(image.width() * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

std::expected<std::string, std::string> png_of(const desktop::Image& image) {
    GdkPixbuf* pixbuf = pixbuf_of(image);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved)
        return std::unexpected("The picture cannot be written as PNG: " + desktop::take_error_text(error));
    // The size is passed because PNG data contains zero bytes, at which a plain C string would
    // end.
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

}  // namespace trelvin::shell
