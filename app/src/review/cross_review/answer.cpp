/*
 * Turns a reviewer's free text into a summary and a list of notes, and words the one-line status
 * for them. parse_review_answer splits the answer into lines and reads them twice: once for the
 * summary, then once more through parse_note_line, which drops a line at the first test it fails.
 * The lines and the pieces cut from them are views into the caller's answer, copied into strings
 * only when a note or the summary is built.
 */
#include "review/cross_review/answer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::review {

namespace {

constexpr std::string_view kBullet = "\u2022";
constexpr std::string_view kEnDash = "\u2013";
constexpr std::string_view kEmDash = "\u2014";

// `text` without the leading pieces in `skip` (single bytes or whole
// characters), in any order and number.
std::string_view skip_leading(std::string_view text, std::initializer_list<std::string_view> skip) {
    // Passes repeat until one removes nothing, so the order of `skip` does not matter: "- **a"
    // loses "-", " " and both stars whichever is listed first.
    for (bool moved = true; moved && !text.empty();) {
        moved = false;
        for (std::string_view piece : skip)
            if (text.starts_with(piece)) {
                text.remove_prefix(piece.size());
                moved = true;
            }
    }
    return text;
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    // Text made up only of `chars` has no first character to keep and gives an empty view.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// Decimal digits with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> line_number(std::string_view text) {
    // from_chars takes no leading "+", so it is removed here; a bare "+" then counts as empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 4294967295 still fits; 4294967296 is reported as out of range and gives none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Where the location ends: the first white space, "*" or "`"; with the
// length of that character.
std::optional<std::pair<std::size_t, std::size_t>> location_end(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = util::decode_utf8(text, i);
        // Malformed UTF-8 cannot end the location: it is stepped over by the length the decoder
        // reports and stays part of the path.
        const std::size_t length = c ? c->length : c.error().length;
        if (c && (c->value == '*' || c->value == '`' || util::is_whitespace(c->value)))
            return std::pair{i, length};
        i += length;
    }
    return std::nullopt;
}

std::vector<std::string_view> answer_lines(std::string_view answer) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = answer.find('\n', start);
        std::string_view line = answer.substr(start, end == std::string_view::npos ? end : end - start);
        // Drops the "\r" of a CRLF ending, which would otherwise stay at the end of the line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // The last piece is added before this test, so an empty answer gives one empty line.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Traced on "- **src/a.cpp:12** — text": the skips leave "src/a.cpp:12** — text", the location
// ends at the star at offset 12, the last colon splits it into "src/a.cpp" and "12", and the text
// loses its stars, spaces and dash.
std::optional<CrossReviewNote> parse_note_line(std::string_view line) {
    std::string_view rest = skip_leading(util::trim_start(line), {" ", "*", "-", kBullet});
    if (rest.empty()) return std::nullopt;
    rest = skip_leading(rest, {"`", "*"});
    if (rest.empty()) return std::nullopt;
    const auto end = location_end(rest);
    // A location that runs to the end of the line has no end character, so a bare "src/a.cpp:12"
    // is no note.
    if (!end || end->first == 0) return std::nullopt;
    std::string_view location = rest.substr(0, end->first);
    // In "src/a.cpp:12: text" the closing colon must go first, or the split below would find an
    // empty number.
    while (!location.empty() && (location.back() == ')' || location.back() == ',' || location.back() == ':'))
        location.remove_suffix(1);
    const std::size_t colon = location.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view path = location.substr(0, colon);
    std::string_view number = location.substr(colon + 1);
    // A range keeps its first line: "12-18" gives 12.
    const auto line_no = line_number(number.substr(0, number.find('-')));
    if (!line_no) return std::nullopt;
    // path:line:column names the line first; the last number is kept.
    if (const std::size_t inner = path.rfind(':');
        inner != std::string_view::npos && line_number(path.substr(inner + 1)))
        path = path.substr(0, inner);
    // A dot or slash is required, so prose such as "Step:3 then" does not pass as a file;
    // "Makefile:3" is refused by the same test.
    if (path.empty() || path.find(' ') != std::string_view::npos ||
        path.find_first_of("./") == std::string_view::npos)
        return std::nullopt;
    std::string_view text = rest.substr(end->first + end->second);
    text = util::trim(skip_leading(text, {"*", ":", " ", "-", kEnDash, kEmDash}));
    return CrossReviewNote{std::string(path), *line_no, std::string(text)};
}

ReviewAnswer parse_review_answer(std::string_view answer) {
    ReviewAnswer out;
    const auto lines = answer_lines(answer);
    std::optional<std::string_view> summary;
    for (std::string_view line : lines) {
        std::string_view bare = skip_leading(util::trim(line), {" ", "#", "*"});
        // The first labelled line wins. "**Summary:** Fine" has lost its leading stars by now, and
        // strip_chars removes the pair after the label, leaving "Fine". A label with nothing after
        // it still counts as found, with an empty summary.
        for (std::string_view label : {std::string_view("SUMMARY:"), std::string_view("Summary:")})
            if (!summary && bare.starts_with(label)) summary = strip_chars(bare.substr(label.size()), "* ");
        if (summary) break;
    }
    // Without a label the first line that is not blank serves as the summary; it may also become a
    // note below.
    if (!summary)
        for (std::string_view line : lines)
            if (!util::trim(line).empty()) {
                summary = util::trim(line);
                break;
            }
    out.summary = std::string(summary.value_or(std::string_view()));
    for (std::string_view line : lines)
        if (auto note = parse_note_line(line)) out.notes.push_back(std::move(*note));
    return out;
}

// The answer's wording matters only when there are no notes; "no issues" is then looked for
// anywhere in it, in any letter case.
std::string cross_review_summary_line(std::string_view name, std::size_t notes, std::string_view answer) {
    if (notes == 0)
        return util::to_lower(answer).find("no issues") != std::string::npos
                   ? fmt::format("Reviewed by {}: No issues", name)
                   : fmt::format("Reviewed by {}: see summary", name);
    if (notes == 1) return fmt::format("Reviewed by {}: 1 note", name);
    return fmt::format("Reviewed by {}: {} notes", name, notes);
}

}  // namespace trelvin::app::review
