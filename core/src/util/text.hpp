#pragma once
// Text by characters: UTF-8 helpers where a byte count would cut a character
// in two. A "character" is a Unicode scalar value; in bytes that are not
// valid UTF-8, each ill-formed piece (a maximal subpart) counts as one.
#include <cstddef>
#include <string>
#include <string_view>

namespace trelvin::util {

// The first n characters of `text`, or all of it when it is shorter. Never
// splits a character and appends nothing; callers add their own ellipsis.
std::string take_chars(std::string_view text, std::size_t n);

// Number of characters.
std::size_t char_count(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no surrogates, nothing over U+10FFFF,
// no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence whose lead byte (>= 0x80) is at p,
// or 0 when the bytes there are not one (overlong, surrogate, past U+10FFFF,
// cut short). Inline for the JSON reader's string loop.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    auto avail = static_cast<std::size_t>(end - p);
    auto tail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && tail(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3) return 0;
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && tail(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4) return 0;
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && tail(p[2]) && tail(p[3]) ? 4 : 0;
    }
    return 0;
}

// `bytes` as UTF-8 text with every ill-formed piece replaced by U+FFFD, one
// replacement per maximal subpart (the Unicode recommended practice).
std::string from_utf8_lossy(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_whitespace(char32_t c);

// `text` without leading and/or trailing Unicode white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing without locale rules (final sigma included).
// Ill-formed bytes pass through unchanged.
std::string to_lower(std::string_view text);

// The largest character boundary at or before byte `index`; `text.size()`
// when `index` is past the end.
std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// `text` without its terminal control sequences (CSI: ESC "[", parameter
// and intermediate bytes, one final byte), such as colours; one cut short at
// the end is dropped too.
std::string strip_csi(std::string_view text);

}  // namespace trelvin::util
