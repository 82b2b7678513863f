/*
 * Turns bytes into pairs of hex digits and back. Decoding goes pair by pair and stops at the first
 * bad character, whose position it reports counted from zero.
 */
#include "util/hex.hpp"

#include <fmt/format.h>

namespace trelvin::util {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Read as unsigned so that a byte above 0x7f cannot give a negative index: 0xAF picks entries
    // 10 and 15, "af".
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::expected<std::string, std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of hex digits"));
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit_value(text[i]);
        const int lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            // The earlier bad digit of the pair is named: "0g" reports position 1, "gg" position
            // 0.
            const std::size_t at = hi < 0 ? i : i + 1;
            const auto c = static_cast<unsigned char>(text[at]);
            // Only printable ASCII is quoted as itself; other bytes are shown by value.
            if (c >= 0x20 && c < 0x7f)
                return std::unexpected(
                    fmt::format("Invalid hex character '{}' at position {}", text[at], at));
            return std::unexpected(fmt::format("Invalid hex byte 0x{:02x} at position {}", c, at));
        }
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

}  // namespace trelvin::util
