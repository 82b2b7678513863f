#pragma once
// Base64 of RFC 4648: the standard alphabet (section 4) and the URL-safe one
// (section 5), each with or without "=" padding. Decoding is strict: it
// refuses characters outside the alphabet, white space, a wrong length,
// padding where the variant has none (or none where it needs it), and
// non-zero bits left over in the last character, so every text that decodes
// is the one encoding of its bytes.
#include <cstddef>
#include <cstdint>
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

// Why a text does not decode, for callers that word it themselves. Faults
// are found in reading order: a character outside the alphabet (a "=" before
// the final run of them included) first, then a length that leaves one
// character over, then the padding, then the last character's leftover bits.
struct Base64Fault {
    enum class Kind : std::uint8_t { Symbol, Length, Padding, LastSymbol };
    Kind kind = Kind::Symbol;
    unsigned char byte = 0;  // Symbol, LastSymbol: the character
    std::size_t offset = 0;  // Symbol, LastSymbol: where it stands
    std::size_t length = 0;  // Length: the text's length
};

std::expected<std::string, Base64Fault> base64_decode_checked(std::string_view text,
                                                              Base64 variant = Base64::Standard);

// "Invalid base64 symbol 33, offset 2.", "Invalid base64 input length: 5",
// "Invalid base64 padding", "Invalid base64 last symbol 104, offset 1."
std::string base64_fault_text(const Base64Fault& fault);

// The decoded bytes, or why the text is not valid in this variant.
std::expected<std::string, std::string> base64_decode(std::string_view text,
                                                      Base64 variant = Base64::Standard);

}  // namespace trelvin::util
