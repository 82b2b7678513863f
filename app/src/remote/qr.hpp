#pragma once
// QR code images of the links shown to the person: error correction level
// M, the smallest version that holds the text, drawn as a one-line SVG
// with a four-module quiet zone and handed out as a data URL.
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::remote {

inline constexpr std::string_view kSvgDataUrlPrefix = "data:image/svg+xml;base64,";

// None when no QR code version holds the text's bytes.
std::optional<std::string> qr_data_url(std::string_view text);

// The SVG text itself, for the data URL and its tests.
std::optional<std::string> qr_svg(std::string_view text);

}  // namespace trelvin::app::remote
