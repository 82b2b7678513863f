#pragma once
// The literal texts a regular expression cannot match without: finding them
// with memmem first leaves the regular expression only the few lines that
// hold one, which is what makes a search of mostly non-matching text fast.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::walk {

// Texts such that every match of the RE2 `pattern` holds one of them, and no
// match can span a line feed; none when the pattern is not plainly of that
// kind (flags, classes that take in a line feed, escapes beyond punctuation,
// a branch without a literal of its own). Errs towards none: a pattern this
// reading does not follow is searched without the shortcut, never wrongly.
std::optional<std::vector<std::string>> required_literals(std::string_view pattern);

// Finds one literal in text: 32 bytes at a time (AVX2), looking for two of
// its rarer bytes at their distance, and comparing the whole literal only
// there.
class LiteralFinder {
public:
    explicit LiteralFinder(std::string literal);
    const std::string& literal() const { return literal_; }
    std::size_t first() const { return first_; }
    std::size_t second() const { return second_; }
    // The first occurrence at or after `from`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const;

private:
    // The vector scan: where the literal is, or npos with `from` moved to
    // where the scan stopped.
    std::size_t scan(std::string_view text, std::size_t& from) const;

    std::string literal_;
    std::size_t first_ = 0, second_ = 0;  // offsets of the two bytes looked for
};

// Finds the first of several literals: one pass over the text for up to
// four of them (each by its two rarer bytes, as LiteralFinder does), one
// finder each beyond that.
class AnyLiteralFinder {
public:
    explicit AnyLiteralFinder(const std::vector<std::string>& literals);

    // Successive finds in one text, `from` never going back: what a
    // literal's own finder found stays known until it is passed.
    class Scan {
    public:
        Scan(const AnyLiteralFinder& finder, std::string_view text);
        // The first occurrence of any literal at or after `from`, or npos.
        std::size_t find(std::size_t from);

    private:
        const AnyLiteralFinder& finder_;
        std::string_view text_;
        std::vector<std::size_t> next_;  // per literal, when each has its own finder
    };

    struct Probe {
        std::size_t first = 0, second = 0;  // offsets of the two bytes looked for
        char first_byte = 0, second_byte = 0;
    };

private:
    std::vector<LiteralFinder> finders_;
    std::vector<std::string> literals_;
    std::vector<Probe> probes_;  // set when one pass serves them all
    std::size_t reach_ = 0;      // bytes a block's loads and its literals take
};

// The line feeds in text.
std::size_t count_line_feeds(std::string_view text);

// The line feeds in text, or none when it holds a NUL byte: one pass for both.
std::optional<std::size_t> count_line_feeds_unless_nul(std::string_view text);

}  // namespace trelvin::walk
