/*
 * Turns command-line text into links the application accepts. parse_deep_link trims the text,
 * checks its scheme against the given list, then percent-encodes the rest in one pass.
 * deep_links_of_args runs it over the arguments and keeps those that pass, in their order. No
 * state is kept between calls.
 */
#include "platform/deep_link.hpp"

#include <algorithm>

#include "util/ascii.hpp"
#include "util/percent.hpp"

namespace trelvin::desktop {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes the URL writer percent-encodes in every component; `before_query`
// adds those only the host and path encode, `in_fragment` the backtick.
bool encoded(unsigned char c, bool before_query, bool in_fragment) {
    // Covers controls, the space, DEL and each byte of a non-ASCII character, so the written link
    // is plain ASCII. A percent sign is in none of the sets: an escape already there, such as %20,
    // is not encoded twice.
    if (c <= 0x20 || c >= 0x7F) return true;
    if (c == '"' || c == '<' || c == '>') return true;
    if (before_query) return c == '`' || c == '{' || c == '}';
    return in_fragment && c == '`';
}

}  // namespace

std::optional<std::string> parse_deep_link(std::string_view text, std::span<const std::string_view> schemes) {
    // Leading and trailing controls and spaces are not part of a URL; tabs
    // and line breaks inside it are dropped.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    const auto colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
    std::string scheme;
    for (char c : std::string_view(input).substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme.push_back(util::ascii_lower(c));
    }
    // The scheme is lowered by now and compared byte for byte, so the entries of `schemes` must be
    // lower case themselves.
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;

    std::string out = scheme + ':';
    bool before_query = true;
    bool in_fragment = false;
    for (char c : std::string_view(input).substr(colon + 1)) {
        // Only the first '?' opens the query, and a '#' ends both host-and-path and query. The
        // flags change before the character is tested, so the delimiter falls under the new part's
        // rules. For example, TRELVIN:a`?b`#c` becomes trelvin:a%60?b`#c%60.
        if (c == '?' && before_query) {
            before_query = false;
        } else if (c == '#' && !in_fragment) {
            before_query = false;
            in_fragment = true;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (encoded(byte, before_query, in_fragment))
            util::append_percent_escape(out, byte);
        else
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> deep_links_of_args(std::span<const char* const> args,
                                            std::span<const std::string_view> schemes) {
    std::vector<std::string> links;
    for (const char* arg : args)
        if (arg != nullptr)
            if (auto link = parse_deep_link(arg, schemes)) links.push_back(std::move(*link));
    return links;
}

}  // namespace trelvin::desktop
