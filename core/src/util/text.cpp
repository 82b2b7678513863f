#include "util/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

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

namespace {

// Unicode White_Space, without a call into ICU for ASCII.
bool is_white(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim_start(std::string_view text) {
    const std::uint8_t* s = bytes_of(text);
    const std::size_t len = text.size();
    std::size_t i = 0;
    while (i < len) {
        std::size_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || !is_white(c)) return text.substr(start);
    }
    return text.substr(len);
}

// From the end: white space is well-formed, and a lead byte is never taken
// for a continuation, so reading backwards finds the same characters as
// reading forwards would.
std::string_view trim_end(std::string_view text) {
    const std::uint8_t* s = bytes_of(text);
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        // Past ICU's index range: forwards, remembering the last character
        // that is not white space.
        std::size_t keep = 0;
        for (std::size_t i = 0; i < text.size();) {
            UChar32 c;
            U8_NEXT(s, i, text.size(), c);
            if (c < 0 || !is_white(c)) keep = i;
        }
        return text.substr(0, keep);
    }
    auto i = static_cast<std::int32_t>(text.size());
    while (i > 0) {
        const std::int32_t end = i;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !is_white(c)) return text.substr(0, static_cast<std::size_t>(end));
    }
    return text.substr(0, 0);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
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

std::string strip_csi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') {
            out += text[i++];
            continue;
        }
        i += 2;
        while (i < text.size() && text[i] >= 0x30 && text[i] <= 0x3F) ++i;  // parameters
        while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;  // intermediates
        if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) ++i;     // final byte
    }
    return out;
}

}  // namespace trelvin::util
