/*
 * Finds where in a file's text a needle sits, and measures and applies indentation. find_match
 * first searches for the raw bytes. If that gives nothing, it splits both texts into lines,
 * compares them trimmed in a sliding window, and passes the ranges it found to settle_match, which
 * reduces them to one match or a count. Every range is in bytes of the original text, whichever
 * pass found it.
 */
#include "tools/files/matching.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace trelvin::tools {
namespace {

// Lines as read_file reads them: a carriage return before a line feed goes
// with it, no line after a final line feed; the empty text has one empty line.
std::vector<std::string_view> needle_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            return lines;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    // Only the empty text gets here with no lines. The one empty line keeps front() in first_line
    // valid and the needle's line count at least 1.
    if (lines.empty()) lines.push_back({});
    return lines;
}

std::string_view first_line(std::string_view text) { return needle_lines(text).front(); }

// A byte that does not start a well-formed sequence counts as one character.
std::size_t char_length_at(std::string_view text, std::size_t at) {
    auto c = util::decode_utf8(text, at);
    return c ? c->length : 1;
}

struct Line {
    std::string_view trimmed;
    std::size_t indent;
    bool blank() const { return trimmed.empty(); }
};

Line line_of(std::string_view text) { return {util::trim(text), leading_whitespace(text).size()}; }

}  // namespace

std::string_view leading_whitespace(std::string_view text) {
    // Measured in bytes, not columns: a tab adds 1 to an indent, four spaces add 4.
    return text.substr(0, text.size() - util::trim_start(text).size());
}

std::vector<Span> line_spans(std::string_view text) {
    std::vector<Span> spans;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            spans.emplace_back(start, text.size());
            return spans;
        }
        spans.emplace_back(start, nl);
        start = nl + 1;
    }
}

std::string reindent(std::string_view text, std::string_view indentation) {
    if (indentation.empty()) return std::string(text);
    std::string out;
    for (;;) {
        std::size_t nl = text.find('\n');
        std::string_view piece = text.substr(0, nl);
        // A blank line keeps the white space it has but gains none: "a\n\nb" with two spaces
        // becomes "  a\n\n  b".
        if (!util::trim(piece).empty()) out += indentation;
        out += piece;
        if (nl == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(nl + 1);
    }
}

// `ranges` must hold at least one range, because front() is read unchecked.
MatchOutcome settle_match(std::string_view text, std::string_view needle, const std::vector<Span>& ranges,
                          std::string_view tier) {
    if (ranges.size() >= 2) return SeveralMatches{ranges.size()};
    auto [start, end] = ranges.front();
    std::string_view a = leading_whitespace(first_line(text.substr(start, end - start)));
    std::string_view b = leading_whitespace(first_line(needle));
    // With 8 spaces in the file and 4 in the needle, the extra is 4 spaces. It is empty when the
    // file's white space does not begin with the needle's, as with tabs against spaces, and after
    // an exact match, where both first lines are the same.
    std::string extra = a.starts_with(b) ? std::string(a.substr(b.size())) : std::string();
    return EditMatch{start, end, std::string(tier), std::move(extra)};
}

MatchOutcome find_match(std::string_view text, std::string_view needle) {
    // A search for the empty string would succeed at every position.
    if (needle.empty()) return NoMatch{};

    // Exact, overlapping places included: the next search starts one
    // character after the previous place's start.
    std::vector<Span> exact;
    // "aa" in "aaa" is found at 0 and 1, which gives SeveralMatches{2}.
    const std::size_t step = char_length_at(needle, 0);
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + step))
        exact.emplace_back(at, at + needle.size());
    if (!exact.empty()) return settle_match(text, needle, exact, "exact");

    std::vector<Line> want;
    for (std::string_view line : needle_lines(needle)) want.push_back(line_of(line));
    std::vector<Span> spans = line_spans(text);
    const std::size_t n = want.size(), c = spans.size();
    if (c < n) return NoMatch{};
    std::size_t least = 0;
    bool any = false;
    for (const Line& line : want) {
        // A blank line's indent says nothing about depth; counting it could pull `least` down to 0
        // and make the indentation check stricter than the code lines ask for.
        if (line.blank()) continue;
        least = any ? std::min(least, line.indent) : line.indent;
        any = true;
    }
    std::vector<Line> have;
    have.reserve(c);
    for (auto [s, e] : spans) have.push_back(line_of(text.substr(s, e - s)));

    auto windows = [&](bool check_indent) {
        std::vector<Span> found;
        for (std::size_t j = 0; j + n <= c; ++j) {
            bool ok = true;
            for (std::size_t k = 0; k < n && ok; ++k) {
                const Line& file = have[j + k];
                const Line& line = want[k];
                ok = file.trimmed == line.trimmed;
                if (ok && check_indent && !line.blank()) {
                    // Needle indents of 4 and 8 give `least` 4 and relative depths 0 and 4, so the
                    // second file line needs an indent of at least 4; one with 2 is left to the
                    // whitespace pass.
                    std::size_t relative = line.indent > least ? line.indent - least : 0;
                    ok = file.indent >= relative;
                }
            }
            // Runs from the start of the window's first line, indentation included, to the end of
            // its last line, without that line's line feed.
            if (ok) found.emplace_back(spans[j].first, spans[j + n - 1].second);
        }
        return found;
    };
    // Whatever passes with the indentation check also passes without it, so the looser pass going
    // first could turn a single match into several.
    if (auto found = windows(true); !found.empty()) return settle_match(text, needle, found, "indentation");
    if (auto found = windows(false); !found.empty()) return settle_match(text, needle, found, "whitespace");
    return NoMatch{};
}

}  // namespace trelvin::tools
