#pragma once
// Counting and cutting text by characters, where a byte count would cut a
// character in two. A "character" is a Unicode scalar value; in bytes that
// are not valid UTF-8, each ill-formed piece (a maximal subpart) counts as
// one. Apart from the rest of text.hpp, which needs ICU: a program that
// only counts characters (the SQL lexer's positions) does not load it.
#include <cstddef>
#include <string>
#include <string_view>

namespace trelvin::util {

// The first n characters of `text`, or all of it when it is shorter. Never
// splits a character and appends nothing; callers add their own ellipsis.
std::string take_chars(std::string_view text, std::size_t n);

// The last n characters of `text`, or all of it when it is shorter. Never
// splits a character.
std::string last_chars(std::string_view text, std::size_t n);

// Number of characters.
std::size_t char_count(std::string_view text);

// The largest character boundary at or before byte `index`; `text.size()`
// when `index` is past the end.
std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// The last `max` bytes of `text`, the cut moved forward past any
// continuation bytes to the next character boundary; all of it when it
// holds `max` bytes or fewer.
std::string tail_at_char_boundary(std::string_view text, std::size_t max);

}  // namespace trelvin::util
