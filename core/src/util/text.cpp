#include "util/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "util/ascii.hpp"

namespace trelvin::util {
namespace {

// The character at `i` and its length; an ill-formed piece reads as none.
std::pair<std::optional<char32_t>, std::size_t> char_at(std::string_view text, std::size_t i) {
    auto c = decode_utf8(text, i);
    if (!c) return {std::nullopt, c.error().length};
    return {c->value, c->length};
}

const UCaseMap* root_case_map() {
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return ucasemap_open("", 0, &status);
    }();
    return map;
}

}  // namespace

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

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
    return text.substr(text.size());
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

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = char_at(text, i);
        const bool space = c && is_whitespace(*c);
        if (space && start != std::string_view::npos) {
            words.emplace_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos) words.emplace_back(text.substr(start));
    return words;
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
