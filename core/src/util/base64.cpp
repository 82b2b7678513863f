#include "util/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace trelvin::util {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

bool is_url_safe(Base64 v) { return v == Base64::UrlSafe || v == Base64::UrlSafeNoPad; }
bool is_padded(Base64 v) { return v == Base64::Standard || v == Base64::UrlSafe; }

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return fmt::format("Invalid base64 symbol {}, offset {}.", c, offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 variant) {
    std::string out;
    base64_append(out, bytes, variant);
    return out;
}

void base64_append(std::string& out, std::string_view bytes, Base64 variant) {
    const char* alphabet = is_url_safe(variant) ? kUrlSafe : kStandard;
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{p[i]} << 16;
        if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (is_padded(variant)) out.append(3 - rest, '=');
    }
}

std::expected<std::string, std::string> base64_decode(std::string_view text, Base64 variant) {
    const auto& table = is_url_safe(variant) ? kUrlSafeTable : kStandardTable;
    std::size_t data_len = text.size();
    if (is_padded(variant)) {
        if (text.size() % 4 != 0)
            return std::unexpected(fmt::format("Invalid base64 input length: {}", text.size()));
        std::size_t pads = 0;
        while (pads < 2 && data_len > 0 && text[data_len - 1] == '=') {
            --data_len;
            ++pads;
        }
        // A padded text pads only what its last group lacks.
        if (pads > 0 && (data_len % 4) + pads != 4)
            return std::unexpected(std::string("Invalid base64 padding"));
    }
    for (std::size_t i = 0; i < data_len; ++i) {
        if (text[i] == '=') return std::unexpected(std::string("Invalid base64 padding"));
    }
    if (data_len % 4 == 1)
        return std::unexpected(fmt::format("Invalid base64 input length: {}", text.size()));

    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::int8_t v = table[c];
        if (v < 0) return std::unexpected(invalid_symbol(c, i));
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The last character may carry bits beyond the data; they must be zero,
    // or two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const auto c = static_cast<unsigned char>(text[data_len - 1]);
        return std::unexpected(fmt::format("Invalid base64 last symbol {}, offset {}.", c, data_len - 1));
    }
    return out;
}

}  // namespace trelvin::util
