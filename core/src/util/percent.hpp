#pragma once
// Percent-encoding as URLs use it. Encoding writes every byte outside the
// set a caller keeps as "%XX" in upper-case hex; decoding turns "%XX" back
// into its byte and leaves a malformed escape as written, so its result is
// bytes, not necessarily UTF-8.
#include <string>
#include <string_view>

namespace trelvin::util {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Letters, digits and - . _ ~: the bytes no URL component needs escaped.
constexpr bool is_url_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

inline void append_percent_escape(std::string& out, unsigned char byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// Every byte for which `keep` is false becomes "%XX"; the others stay.
template <typename Keep>
std::string percent_encode(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c))
            out += ch;
        else
            append_percent_escape(out, c);
    }
    return out;
}

// One path segment or query value taken from outside text: only the
// unreserved bytes stay, every other byte (each byte of a multi-byte
// character too) is escaped. "a b/c~" gives "a%20b%2Fc~".
inline std::string encode_url_component(std::string_view text) {
    return percent_encode(text, is_url_unreserved);
}

inline std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace trelvin::util
