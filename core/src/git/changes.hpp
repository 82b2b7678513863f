#pragma once
// The working tree as `git status --porcelain -z` and `git stash list`
// report it. The status is read NUL-separated so that names come out
// exactly as on disk: never C-quoted, whatever letters, quotes or " -> "
// they hold.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::git {

// One changed file: its path and one of "untracked", "added", "deleted",
// "renamed", "modified".
struct GitChange {
    std::string path;
    std::string status;
    bool operator==(const GitChange&) const = default;
};

// The separator between a stash's selector and its subject in the format
// stash_list_format asks for.
inline constexpr char kUnitSeparator = '\x1f';

// The status word of an XY pair; none for entries that are not listed
// (unmerged "UU", copies).
std::optional<std::string_view> status_word(char x, char y);

// One entry of `status --porcelain -z` output.
struct StatusEntry {
    char x = ' ';
    char y = ' ';
    std::string path;
    // The old path of a rename or copy.
    std::optional<std::string> from;
    bool operator==(const StatusEntry&) const = default;
};

// The entries in git's order; a record too short to hold a path is passed
// over, and a rename's or copy's old path is taken from the record after it.
std::vector<StatusEntry> parse_status_entries(std::string_view output);

// The listed changes in git's order. With a prefix only paths beneath it
// are kept, without it; the empty prefix keeps every path.
std::vector<GitChange> parse_status_changes(std::string_view output, std::string_view prefix = {});

// "--format=%gd", U+001F, "%s".
std::string stash_list_format();
// (selector, subject) per line holding the separator, in git's order; the
// subject keeps any further separators.
std::vector<std::pair<std::string, std::string>> parse_stash_list(std::string_view output);

}  // namespace trelvin::git
