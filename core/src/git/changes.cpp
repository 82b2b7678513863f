/*
 * Turns raw git output into values: status records become entries, which are filtered by path
 * prefix and reduced to one word each, and stash lines become pairs. The parsers eat a string_view
 * from the front and copy what they keep, so results outlive the input. Malformed records are
 * skipped without an error.
 */
#include "git/changes.hpp"

namespace trelvin::git {

// The order of the tests is the precedence, whichever column holds the letter: "AM" gives "added",
// "MD" gives "deleted".
std::optional<std::string_view> status_word(char x, char y) {
    const auto either = [&](char c) { return x == c || y == c; };
    if (either('?')) return "untracked";
    if (either('A')) return "added";
    if (either('D')) return "deleted";
    if (either('R')) return "renamed";
    if (either('M') || either('T')) return "modified";
    return std::nullopt;
}

std::vector<StatusEntry> parse_status_entries(std::string_view output) {
    std::vector<StatusEntry> entries;
    while (!output.empty()) {
        const auto end = output.find('\0');
        const std::string_view record = output.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and an unterminated last record would
        // loop forever.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        // "XY " and at least one byte of path.
        if (record.size() < 4) continue;
        StatusEntry entry{.x = record[0], .y = record[1], .path = std::string(record.substr(3))};
        // The old path has no XY of its own: left unconsumed, "old.c" would be parsed as an entry
        // with the path ".c".
        const bool paired = entry.x == 'R' || entry.x == 'C' || entry.y == 'R' || entry.y == 'C';
        if (paired && !output.empty()) {
            const auto from_end = output.find('\0');
            entry.from = std::string(output.substr(0, from_end));
            output.remove_prefix(from_end == std::string_view::npos ? output.size() : from_end + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<GitChange> parse_status_changes(std::string_view output, std::string_view prefix) {
    std::vector<GitChange> changes;
    for (StatusEntry& entry : parse_status_entries(output)) {
        // A plain byte comparison: "src" also matches "src2/a", so a folder prefix needs its
        // trailing slash.
        if (!entry.path.starts_with(prefix)) continue;
        const auto word = status_word(entry.x, entry.y);
        if (!word) continue;
        entry.path.erase(0, prefix.size());
        changes.push_back(GitChange{.path = std::move(entry.path), .status = std::string(*word)});
    }
    return changes;
}

// The std::string comes first because adding a char to a literal would be pointer arithmetic.
std::string stash_list_format() { return std::string("--format=%gd") + kUnitSeparator + "%s"; }

std::vector<std::pair<std::string, std::string>> parse_stash_list(std::string_view output) {
    std::vector<std::pair<std::string, std::string>> stashes;
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto sep = line.find(kUnitSeparator);
        if (sep == std::string_view::npos) continue;
        stashes.emplace_back(line.substr(0, sep), line.substr(sep + 1));
    }
    return stashes;
}

}  // namespace trelvin::git
