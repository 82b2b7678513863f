#pragma once
// The front matter of a Markdown file: a block of "key: value" lines between
// a leading "---" and the next line that starts with "---". Shared by agent
// definitions and skills.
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
    // the whole text when there is no block.
    std::string body;
};

FrontMatter split_front_matter(std::string_view text);

// The text with every CR and LF replaced by a space.
std::string one_line(std::string_view text);

// Whether the front matter has a line for `key` with nothing after its colon
// (a list written on the lines below it, say). Quotes are not removed.
bool front_matter_key_is_empty(std::string_view text, std::string_view key);

}  // namespace trelvin::agents
