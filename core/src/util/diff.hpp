#pragma once
// A file change rendered as a unified diff for display.
#include <cstddef>
#include <string>

namespace trelvin::util {

// A file's text before and after a change.
struct Diff {
    std::string path{};
    std::string old_text{};  // empty for a new file
    std::string new_text{};
    bool operator==(const Diff&) const = default;
};

// Lines of `old_text` against `new_text` in the unified format: "--- path",
// "+++ path", then hunks with three lines of context. A last line without a
// line break is followed by "\ No newline at end of file". Equal texts give "".
std::string diff_texts(const Diff& diff);

// The same with a cap on the edit distance searched: beyond `max_cost` edits
// the remaining middle is shown as removed and added whole, so a diff of two
// unrelated large files costs bounded time and memory.
std::string diff_texts(const Diff& diff, std::size_t max_cost);

}  // namespace trelvin::util
