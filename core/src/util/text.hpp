#pragma once
// Text by characters: UTF-8 helpers where a byte count would cut a character
// in two. A "character" is a Unicode scalar value; in bytes that are not
// valid UTF-8, each ill-formed piece (a maximal subpart) counts as one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/chars.hpp"
#include "util/utf8.hpp"

namespace trelvin::util {

// Whether the code point has the Unicode White_Space property.
bool is_whitespace(char32_t c);

// The words between runs of Unicode white space; ill-formed bytes belong to
// words.
std::vector<std::string> split_whitespace(std::string_view text);

// `text` without leading and/or trailing Unicode white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing without locale rules (final sigma included).
// Ill-formed bytes pass through unchanged.
std::string to_lower(std::string_view text);

// `text` without its terminal control sequences (CSI: ESC "[", parameter
// and intermediate bytes, one final byte), such as colours; one cut short at
// the end is dropped too.
std::string strip_csi(std::string_view text);

}  // namespace trelvin::util
