#pragma once
// Finding the piece of a file an agent wants to edit. Three tiers in order,
// the first that finds the text anywhere decides: "exact" (byte for byte,
// overlapping places counted), "indentation" (lines equal once trimmed, each
// indented at least as deep, relative to the needle's shallowest line, as in
// the needle) and "whitespace" (lines equal once trimmed). The text must be
// found in exactly one place. Pure functions over texts and byte ranges.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trelvin::tools {

using Span = std::pair<std::size_t, std::size_t>;  // [start, end) in bytes

struct EditMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string tier;
    // What the file indents the match's first line by beyond the needle's
    // first line; put in front of every non-blank line of the replacement.
    std::string extra_indent;
    bool operator==(const EditMatch&) const = default;
};

struct NoMatch {
    bool operator==(const NoMatch&) const = default;
};
struct SeveralMatches {
    std::size_t count = 0;
    bool operator==(const SeveralMatches&) const = default;
};

using MatchOutcome = std::variant<NoMatch, SeveralMatches, EditMatch>;

MatchOutcome find_match(std::string_view text, std::string_view needle);

// Several for two or more ranges, else the match of the one range.
MatchOutcome settle_match(std::string_view text, std::string_view needle, const std::vector<Span>& ranges,
                          std::string_view tier);

// `indentation` in front of every non-blank line; line feeds and the number of
// lines kept. An empty indentation gives the text unchanged.
std::string reindent(std::string_view text, std::string_view indentation);

// The leading run of Unicode white space.
std::string_view leading_whitespace(std::string_view text);

// The file's lines as byte ranges without their line feeds; the piece after
// the last line feed is a range of its own (empty when the text ends with a
// line feed). A carriage return stays inside its line.
std::vector<Span> line_spans(std::string_view text);

}  // namespace trelvin::tools
