#include "util/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "util/ascii.hpp"

namespace trelvin::util {
namespace {

// ICU's macros compare bytes as unsigned values.
const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Byte offset after n characters (or the end).
std::size_t advance_chars(std::string_view text, std::size_t n) {
    const std::uint8_t* s = bytes_of(text);
    const std::size_t len = text.size();
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < len; ++count) U8_FWD_1(s, i, len);
    return i;
}

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const UCaseMap* root_case_map() {
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return ucasemap_open("", 0, &status);
    }();
    return map;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, advance_chars(text, n)));
}

std::size_t char_count(std::string_view text) {
    const std::uint8_t* s = bytes_of(text);
    const std::size_t len = text.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < len; ++count) U8_FWD_1(s, i, len);
    return count;
}

bool is_valid_utf8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time: most text checked here is ASCII.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t n = utf8_sequence(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string from_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    const std::uint8_t* s = bytes_of(bytes);
    const std::size_t len = bytes.size();
    std::string out;
    out.reserve(len + 8);
    for (std::size_t i = 0; i < len;) {
        std::size_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            out += kReplacement;
        else
            out.append(bytes.data() + start, i - start);
    }
    return out;
}

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_start(std::string_view text) {
    const std::uint8_t* s = bytes_of(text);
    const std::size_t len = text.size();
    std::size_t i = 0;
    while (i < len) {
        std::size_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return text.substr(start);
    }
    return text.substr(len);
}

std::string_view trim_end(std::string_view text) {
    const std::uint8_t* s = bytes_of(text);
    const std::size_t len = text.size();
    std::size_t keep = 0;
    for (std::size_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) keep = i;
    }
    return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    const UCaseMap* map = root_case_map();
    // Lower-casing can grow a text (U+0130 takes three bytes to two), rarely
    // by much; one retry with the exact size covers the rest.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(text);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
    const std::size_t len = text.size();
    if (index >= len) return len;
    const std::uint8_t* s = bytes_of(text);
    // A character is at most four bytes: its first byte is at most three back.
    std::size_t lead = index;
    for (int back = 0; back < 3 && lead > 0 && U8_IS_TRAIL(s[lead]); ++back) --lead;
    if (U8_IS_TRAIL(s[lead])) return index;
    std::size_t end = lead;
    U8_FWD_1(s, end, len);
    return end > index ? lead : index;
}

}  // namespace trelvin::util
