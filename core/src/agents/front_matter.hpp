#pragma once
// The front matter of a Markdown file: a block of "key: value" lines between
// a leading "---" and the next line that starts with "---". The one reader
// for agent definitions, skills and shared agent files, so that all of them
// read one text alike.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace trelvin::agents {

struct FrontMatter {
    // Keys and values trimmed, values stripped of surrounding double and
    // then single quotes; lines whose value ends up empty are dropped, and a
    // later line of a key replaces an earlier one.
    std::map<std::string, std::string> fields;
    // The text after the block, without its leading CR and LF characters;
    // the whole text when there is no block. A view into the text given.
    std::string_view body;
};

FrontMatter split_front_matter(std::string_view text);

// Descriptions as shown on one line: runs of white space (line breaks among
// them) become one space, the ends are trimmed, and at most 200 characters
// are kept.
inline constexpr std::size_t kOneLineChars = 200;
std::string one_line(std::string_view text);

// Whether the front matter has a line for `key` with nothing after its colon
// (a list written on the lines below it, say). Quotes are not removed.
bool front_matter_key_is_empty(std::string_view text, std::string_view key);

}  // namespace trelvin::agents
