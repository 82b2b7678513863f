#pragma once
// How TOML values are written: the plainest string form a text allows, keys
// bare where they can be, and the two layouts of a list of texts. Free
// functions so that every TOML writer (records, the comment-keeping
// document) writes values the same way.
#include <span>
#include <string>
#include <string_view>

namespace trelvin::toml {

// The text as a TOML string: basic "…" when it needs no escape beyond a tab,
// else literal '…', else multi-line basic """…""", else multi-line literal
// '''…''', else an escaped (multi-line when it holds a line feed) basic
// string. A multi-line string holding a line feed starts on a new line.
std::string toml_string(std::string_view text);

// Bare when made only of ASCII letters, digits, "-" and "_"; quoted otherwise.
std::string toml_key(std::string_view key);

enum class Layout {
    // ["a", "b"]
    OneLine,
    // Two or more elements: one per line, indented four spaces, each followed
    // by a comma, the closing bracket on its own line. Fewer stay on one line.
    MultiLine,
};

// The list as a TOML array value (no key, no final line break).
std::string toml_string_list(std::span<const std::string> items, Layout layout);

}  // namespace trelvin::toml
