/*
 * Reads the "---" block at the top of a text. find_block cuts the block out and lines splits it;
 * split_front_matter turns those lines into a map plus the remaining body, while
 * front_matter_key_is_empty asks about one key that the map would have dropped. one_line stands
 * apart and flattens a text for display. A text without both markers counts as having no front
 * matter, never as an error.
 */
#include "agents/front_matter.hpp"

#include <optional>
#include <vector>

#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::agents {

namespace {

// The block between the opening "---" and the first "\n---", and the offset
// just past that closing marker; none without both.
std::optional<std::pair<std::string_view, std::size_t>> find_block(std::string_view text) {
    if (!text.starts_with("---")) return std::nullopt;
    // The search starts right after the opening dashes, so an empty block is found too: in
    // "---\n---\nHi" the marker is at 3, the block is empty and the body offset is 7.
    std::size_t close = text.find("\n---", 3);
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(3, close - 3), close + 4};
}

std::vector<std::string_view> lines(std::string_view block) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t lf = block.find('\n');
        std::string_view line = block.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        // The last piece is pushed before this test, so a block without a line feed gives one line
        // and an empty block gives one empty line.
        if (lf == std::string_view::npos) return out;
        block.remove_prefix(lf + 1);
    }
}

std::string_view strip_all(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

}  // namespace

FrontMatter split_front_matter(std::string_view text) {
    auto block = find_block(text);
    if (!block) return {.fields = {}, .body = text};
    FrontMatter out;
    for (std::string_view line : lines(block->first)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = util::trim(line.substr(0, colon));
        // The order of the quotes matters: "'a'" becomes a, while '"a"' loses only its single
        // quotes and keeps the double ones.
        std::string_view value = strip_all(strip_all(util::trim(line.substr(colon + 1)), '"'), '\'');
        if (value.empty()) continue;
        out.fields.insert_or_assign(std::string(key), std::string(value));
    }
    std::string_view body = text.substr(block->second);
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
    out.body = body;
    return out;
}

std::string one_line(std::string_view text) {
    // CR and LF are White_Space, so the split alone turns them into spaces.
    std::string joined;
    for (const std::string& word : util::split_whitespace(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
        if (joined.size() > kOneLineChars * 4) break;  // enough bytes for any 200 characters
    }
    return util::take_chars(joined, kOneLineChars);
}

bool front_matter_key_is_empty(std::string_view text, std::string_view key) {
    auto block = find_block(text);
    if (!block) return false;
    for (std::string_view line : lines(block->first)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The scan goes on past a line of this key that has a value, so "k: x" followed by "k:"
        // still gives true.
        if (util::trim(line.substr(0, colon)) == key && util::trim(line.substr(colon + 1)).empty())
            return true;
    }
    return false;
}

}  // namespace trelvin::agents
