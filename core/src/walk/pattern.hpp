#pragma once
// Wildcard patterns over "/"-separated paths, as ignore files and the glob
// tool write them: `*` and `?` never cross a "/", a `**` that is a whole
// component crosses any number of folders ("**/x", "a/**/b", "a/**"), and
// any other `**` is a `*`. Matching is by bytes except that `?` and a
// bracket class take one whole UTF-8 character.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::walk {

class Pattern {
public:
    enum class Syntax : std::uint8_t {
        // Ignore files: `[abc]`, `[a-z]`, `[!x]` / `[^x]` classes and
        // backslash escapes.
        Ignore,
        // The glob tool: only `*`, `**` and `?` are special; brackets and
        // backslashes stand for themselves (file names like "[id].tsx").
        Glob,
    };

    Pattern() = default;
    Pattern(std::string_view text, Syntax syntax);

    bool matches(std::string_view path) const;

private:
    enum class Op : std::uint8_t {
        Literal,  // text
        Any,      // one character, not "/"
        Class,    // one character in (or, negated, not in) the ranges
        Star,     // any run without "/"
        AnyDirs,  // "" or whole components each followed by "/" ("**/")
        AnyAll,   // everything, "/" included (a trailing "**")
    };
    struct Token {
        Op op;
        std::string text;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool negated = false;
    };
    // Shapes matched without the general matcher.
    enum class Shape : std::uint8_t { General, Exact, Suffix, Everything };

    // Where the tokens from (index, at) lead without a choice: a match, a
    // mismatch, or a star or "**/" (at `index`) whose run could end at
    // several places.
    enum class Step : std::uint8_t { Match, Fail, Branch };
    Step advance(std::size_t& index, std::size_t& at, std::string_view path) const;
    bool match_tokens(std::string_view path) const;
    bool class_has(const Token& t, char32_t c) const;

    std::vector<Token> tokens_;
    Shape shape_ = Shape::General;
    std::string literal_;  // for Exact and Suffix
};

}  // namespace trelvin::walk
