#pragma once
// Base64 of RFC 4648: the standard alphabet (section 4) and the URL-safe one
// (section 5), each with or without "=" padding. Decoding is strict: it
// refuses characters outside the alphabet, white space, a wrong length,
// padding where the variant has none (or none where it needs it), and
// non-zero bits left over in the last character, so every text that decodes
// is the one encoding of its bytes.
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::util {

enum class Base64 {
    Standard,       // A–Z a–z 0–9 + /, padded
    StandardNoPad,  // A–Z a–z 0–9 + /, no padding
    UrlSafe,        // A–Z a–z 0–9 - _, padded
    UrlSafeNoPad,   // A–Z a–z 0–9 - _, no padding
};

std::string base64_encode(std::string_view bytes, Base64 variant = Base64::Standard);
// The same, appended to `out` (a large encoding is built in place once).
void base64_append(std::string& out, std::string_view bytes, Base64 variant = Base64::Standard);

// The decoded bytes, or why the text is not valid in this variant.
std::expected<std::string, std::string> base64_decode(std::string_view text,
                                                      Base64 variant = Base64::Standard);

}  // namespace trelvin::util
