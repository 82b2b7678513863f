#include "util/chars.hpp"

#include "util/utf8.hpp"

namespace trelvin::util {
namespace {

// Bytes from `i` to the next character boundary: one character, or one
// ill-formed piece.
std::size_t piece_length(std::string_view text, std::size_t i) {
    auto c = decode_utf8(text, i);
    return c ? c->length : c.error().length;
}

// Byte offset after n characters (or the end).
std::size_t advance_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < text.size(); ++count) i += piece_length(text, i);
    return i;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, advance_chars(text, n)));
}

std::string last_chars(std::string_view text, std::size_t n) {
    const std::size_t count = char_count(text);
    if (count <= n) return std::string(text);
    return std::string(text.substr(advance_chars(text, count - n)));
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) i += piece_length(text, i);
    return count;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
    const std::size_t len = text.size();
    if (index >= len) return len;
    // A character is at most four bytes: its first byte is at most three back.
    std::size_t lead = index;
    for (int back = 0; back < 3 && lead > 0 && is_utf8_continuation(text[lead]); ++back) --lead;
    if (is_utf8_continuation(text[lead])) return index;
    return lead + piece_length(text, lead) > index ? lead : index;
}

std::string tail_at_char_boundary(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t cut = text.size() - max;
    while (cut < text.size() && is_utf8_continuation(text[cut])) ++cut;
    return std::string(text.substr(cut));
}

}  // namespace trelvin::util
