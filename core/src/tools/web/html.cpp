/*
 * Turns HTML into readable plain text without building a document tree. The text goes through
 * three passes: tags are removed, a few entities decoded, then white space folded and blank lines
 * dropped. The order matters: tags must go before "&lt;" becomes "<", or decoded text would be
 * taken for markup, and folding comes last to tidy the line breaks and blanks the earlier passes
 * put in. element_text applies the same passes to the content of a single link.
 */
#include "tools/web/html.hpp"
#include "util/ascii.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using util::ascii_lower;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether `s` from `at` begins with `lower` (lower case) in ASCII lower case.
bool starts_with_folded(std::string_view s, std::size_t at, std::string_view lower) {
    // The subtraction is unsigned, so `at` must not exceed the size of `s`. The callers pass the
    // place of a "<" or the one just after a "</", which holds.
    if (s.size() - at < lower.size()) return false;
    for (std::size_t k = 0; k < lower.size(); ++k)
        if (ascii_lower(s[at + k]) != lower[k]) return false;
    return true;
}

// The first "</name" from `from` on, ASCII case ignored.
std::size_t find_closing(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 1))
        if (starts_with_folded(s, at + 2, name)) return at;
    return std::string_view::npos;
}

// Each of these tags, opening or closing, becomes a line break. "<p>Hi</p><p>Yo</p>" turns into
// "\nHi\n\nYo\n", and fold_lines later drops the blank lines, leaving "Hi" and "Yo" on two lines.
constexpr std::array<std::string_view, 18> kBlockTags = {
    "p",  "br", "li", "tr",  "h1",  "h2",    "h3",      "h4",      "h5",
    "h6", "ul", "ol", "div", "pre", "table", "section", "article", "blockquote"};

// Pass 1: tags out, script and style elements out whole.
std::string strip_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, lt - i));
        if (html.size() - lt >= 9) {
            std::string_view element = starts_with_folded(html, lt, "<script")  ? "script"
                                       : starts_with_folded(html, lt, "<style") ? "style"
                                                                                : "";
            if (!element.empty()) {
                std::size_t close = find_closing(html, lt + 1, element);
                if (close == std::string_view::npos) {
                    out.append(html.substr(lt));
                    break;
                }
                // Resumes after the closing tag's '>', so nothing between the tags reaches the
                // output, even a "<" inside a script.
                std::size_t gt = html.find('>', close);
                i = gt == std::string_view::npos ? html.size() : gt + 1;
                continue;
            }
        }
        std::size_t gt = html.find('>', lt + 1);
        // A "<" with no ">" after it starts no tag, so "a < b" at the end of a page stays as it
        // is.
        if (gt == std::string_view::npos) {
            out.append(html.substr(lt));
            break;
        }
        std::string_view tag = html.substr(lt + 1, gt - lt - 1);
        while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
        std::string name;
        // The name ends at the first character that is not a letter or digit: "br/" gives "br" and
        // "H1 class=x" gives "h1". A comment or doctype gives an empty name and leaves nothing
        // behind.
        for (char c : tag) {
            if (!is_alnum(c)) break;
            name += ascii_lower(c);
        }
        if (std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end()) {
            out += '\n';
        } else if (name == "td" || name == "th") {
            out += ' ';
        }
        i = gt + 1;
    }
    return out;
}

// The search goes on in the original text after each match, so a replacement is not scanned again:
// "&amp;amp;" becomes "&amp;" in one run. `from` must not be empty, or the loop would not advance.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (; at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// Pass 2: the few entities pages use most, in this order, so "&amp;lt;"
// ends as "<".
std::string decode_entities(std::string text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities = {{
        {"&nbsp;", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&#x27;", "'"},
    }};
    // Each entity gets one run over the result of the one before. "&amp;nbsp;" therefore ends as
    // "&nbsp;", whose turn has already passed.
    for (const auto& [entity, replacement] : kEntities) text = replace_all(text, entity, replacement);
    return text;
}

// Appends `line` with every run of white space folded to one blank and none
// at either end; false when nothing but white space was in it.
bool append_folded(std::string& out, std::string_view line) {
    // `out` already holds earlier lines, so "at the start of this line" means that nothing was
    // added past this mark.
    const std::size_t mark = out.size();
    bool space = false;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        bool white;
        if (static_cast<unsigned char>(line[i]) < 0x80) {
            char c = line[i++];
            white = c == ' ' || (c >= '\t' && c <= '\r');
        } else {
            auto c = util::decode_utf8(line, i);
            // Bytes that are not valid UTF-8 are stepped over by the error's length and copied
            // unchanged as non-white text.
            i += c ? c->length : c.error().length;
            white = c && util::is_whitespace(c->value);
        }
        if (white) {
            space = true;
            continue;
        }
        // A blank is written only once more text follows, which leaves none at the end, and the
        // mark suppresses one at the start: "  a \t b " becomes "a b".
        if (space && out.size() > mark) out += ' ';
        space = false;
        out.append(line.substr(at, i - at));
    }
    return out.size() > mark;
}

// Pass 3: lines with their white space folded, blank ones dropped.
std::string fold_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // `start` may equal the size when the text ends in a line feed; the last line is then empty
    // and adds nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (append_folded(out, line)) out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Removes the line feed left after the last line; the trimmed view is copied before `out` goes
    // away.
    return std::string(util::trim(out));
}

}  // namespace

std::string html_to_text(std::string_view html) { return fold_lines(decode_entities(strip_tags(html))); }

// `position` must lie in the opening tag, before its '>'. The content runs to the next lower-case
// "</a>", so "<a href=x><b>Hi</b> you</a>" gives "Hi you". A missing '>' or "</a>" gives nullopt,
// while a link without text gives an empty string.
std::optional<std::string> element_text(std::string_view html, std::size_t position) {
    std::size_t gt = html.find('>', position);
    if (gt == std::string_view::npos) return std::nullopt;
    std::size_t end = html.find("</a>", gt + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(util::trim(html_to_text(html.substr(gt + 1, end - gt - 1))));
}

}  // namespace trelvin::tools
