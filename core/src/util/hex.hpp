#pragma once
// Hexadecimal text of bytes: two lower-case digits per byte.
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::util {

std::string hex_encode(std::string_view bytes);

// Accepts upper- and lower-case digits; refuses an odd length and any other
// character, with the reason.
std::expected<std::string, std::string> hex_decode(std::string_view text);

}  // namespace trelvin::util
