/*
 * Reduces text to its letters and digits for comparison, decoding UTF-8 one character at a time
 * and asking ICU about those beyond ASCII.
 */
#include "tabs/letters.hpp"

#include <unicode/uchar.h>

#include "util/utf8.hpp"

namespace trelvin::app::tabs {

bool is_letter_or_digit(char32_t c) {
    // ICU answers the same for ASCII, at several times the cost per character.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    // Decimal digits and signs such as "²" are not alphabetic, so the number categories are asked
    // for separately.
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string letters_and_digits_lower(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = util::decode_utf8(text, pos);
        if (!decoded) {
            // One byte on, so decoding picks up again at the next valid character.
            ++pos;
            continue;
        }
        if (is_letter_or_digit(decoded->value))
            util::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(decoded->value))));
        pos += decoded->length;
    }
    return out;
}

}  // namespace trelvin::app::tabs
