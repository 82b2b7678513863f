/*
 * Draws a text as a QR code in SVG, optionally wrapped as a base64 data URL. The encoder yields a
 * square grid of modules, and each dark one becomes a small closed square in a single path over a
 * white background. Failure at any stage travels up as an empty optional.
 */
#include "remote/qr.hpp"

#include <qrencode.h>

#include <cstring>
#include <memory>

#include "util/base64.hpp"

namespace trelvin::app::remote {

namespace {

struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct FreeInput {
    void operator()(QRinput* input) const { QRinput_free(input); }
};
using Code = std::unique_ptr<QRcode, FreeCode>;

Code encode(std::string_view text) {
    if (text.empty()) {
        // The string encoder refuses the empty text; an empty input gives
        // the version 1 symbol.
        std::unique_ptr<QRinput, FreeInput> input(QRinput_new2(0, QR_ECLEVEL_M));
        if (!input) return nullptr;
        return Code(QRcode_encodeInput(input.get()));
    }
    // The string encoder stops at a zero byte, so such texts go through the call that takes a
    // length.
    if (std::memchr(text.data(), 0, text.size()) != nullptr)
        return Code(QRcode_encodeData(static_cast<int>(text.size()),
                                      reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    // A string_view need not end in a zero byte, which the C call relies on.
    const std::string owned(text);
    return Code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

}  // namespace

std::optional<std::string> qr_svg(std::string_view text) {
    // Past the largest symbol's capacity; spares the encoder the work.
    if (text.size() > 7089) return std::nullopt;
    Code code = encode(text);
    // Texts under the length limit can still be too long for 8-bit mode at this correction level;
    // the encoder then returns null.
    if (!code || code->width <= 0) return std::nullopt;
    const int n = code->width;
    // Four blank modules on each side form the quiet zone scanners need.
    const int c = n + 8;
    // Rounds 190 / c up, so the image is at least 190 units wide with whole-unit modules. A
    // 21-module symbol gives c = 29, u = 7 and a width of 203.
    const int u = std::max(1, (190 + c - 1) / c);
    const std::string w = std::to_string(u * c);
    std::string svg;
    svg.reserve(static_cast<std::size_t>(n) * n * 12 + 256);
    svg += R"(<?xml version="1.0" standalone="yes"?>)";
    svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + w + R"(" height=")" + w +
           R"(" viewBox="0 0 )" + w + " " + w + R"(" shape-rendering="crispEdges">)";
    svg += R"(<rect x="0" y="0" width=")" + w + R"(" height=")" + w + R"(" fill="#ffffff"/>)";
    svg += R"(<path fill="#000000" d=")";
    const std::string side = std::to_string(u);
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            // The lowest bit of a module's byte says whether it is dark; the other bits carry
            // encoder details.
            if ((code->data[row * n + col] & 1) == 0) continue;
            const std::string x = std::to_string(u * (col + 4));
            const std::string y = std::to_string(u * (row + 4));
            svg += "M" + x + " " + y + "h" + side + "v" + side + "H" + x + "V" + y;
        }
    }
    svg += R"("/></svg>)";
    return svg;
}

std::optional<std::string> qr_data_url(std::string_view text) {
    auto svg = qr_svg(text);
    if (!svg) return std::nullopt;
    std::string url(kSvgDataUrlPrefix);
    util::base64_append(url, *svg);
    return url;
}

}  // namespace trelvin::app::remote
