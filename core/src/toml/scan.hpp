#pragma once
// Low-level reading of TOML text: where keys, values and line ends stop.
// The text has already been accepted by a validating reader, so these only
// find boundaries; any surprise is reported as kNpos / nullopt instead.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/model.hpp"

namespace trelvin::toml::detail {

inline constexpr std::size_t kNpos = std::string_view::npos;

inline bool is_ws(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_ws(std::string_view s, std::size_t pos);

// Skips white space, line ends and comments (as between array elements).
std::size_t skip_ws_comments_newlines(std::string_view s, std::size_t pos);

// A dotted key starting at pos; ends after its last part (white space after
// it is not taken).
std::size_t scan_key(std::string_view s, std::size_t pos, KeyPath* out);

// A value starting at pos.
std::size_t scan_value(std::string_view s, std::size_t pos, ValueKind* kind);

// From pos: white space, an optional comment and a line end (or the end of
// the text). Returns the position after the line end; kNpos when anything
// else stands there.
std::size_t scan_line_end(std::string_view s, std::size_t pos);

// The text of a string value as written (any of the four forms).
std::optional<std::string> decode_string(std::string_view literal);

struct ArrayElement {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t comma = kNpos;  // the comma after the element, if any
    ValueKind kind = ValueKind::String;
};

struct ArrayLayout {
    std::size_t open = 0;   // the '['
    std::size_t close = 0;  // the ']'
    std::vector<ArrayElement> elements;
};

// The elements of the array whose '[' stands at `open`.
std::optional<ArrayLayout> scan_array(std::string_view s, std::size_t open);

}  // namespace trelvin::toml::detail
