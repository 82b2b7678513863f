#pragma once
// UTF-8 by code point: the one decoder and the one encoder. The decoder is
// strict: an overlong form, a surrogate, a value past U+10FFFF, a sequence
// cut short and a stray continuation byte are errors. What an error reads as
// (U+FFFD, one skipped byte, a refusal) is each caller's own rule.
#include <cassert>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct Utf8Char {
    char32_t value;
    std::size_t length;  // bytes, 1 to 4
    bool operator==(const Utf8Char&) const = default;
};

// Bytes that are not one well-formed sequence. `length` is the maximal
// subpart (the longest start of a well-formed sequence there, at least one
// byte): what one U+FFFD stands for in the Unicode recommended practice.
// `truncated` when those bytes are a well-formed start that the end of the
// text cuts off, so more input could still complete them.
struct Utf8Error {
    std::size_t length;
    bool truncated;
    bool operator==(const Utf8Error&) const = default;
};

constexpr bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point that starts at byte `pos` (< text.size()).
constexpr std::expected<Utf8Char, Utf8Error> decode_utf8(std::string_view text, std::size_t pos = 0) {
    assert(pos < text.size());
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // The second byte's range rules out overlong forms, surrogates and
    // values past U+10FFFF; later bytes are any continuation byte.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return std::unexpected(Utf8Error{1, false});
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (pos + k == text.size()) return std::unexpected(Utf8Error{k, true});
        const auto byte = static_cast<unsigned char>(text[pos + k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
            return std::unexpected(Utf8Error{k, false});
        value = (value << 6) | (byte & 0x3F);
    }
    return Utf8Char{value, length};
}

// Appends the UTF-8 form of `c`; a value that is no Unicode scalar (a
// surrogate, or past U+10FFFF) appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text with every ill-formed piece replaced by U+FFFD, one
// replacement per maximal subpart.
std::string from_utf8_lossy(std::string_view bytes);

}  // namespace trelvin::util
