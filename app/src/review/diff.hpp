#pragma once
// What lets a comment follow its line as the agent edits: snapshots of the
// work tree as git trees, zero-context diffs between two of them read into
// files and hunks, and the move of an anchor into the newer tree. The refs
// that keep each round's tree alive are in tabs/review_refs.hpp.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "sessions/review_records.hpp"

namespace trelvin::app::review {

struct Hunk {
    std::vector<std::string> added;  // without the leading "+"
    std::uint32_t old_start = 0;
    std::uint32_t old_count = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_count = 0;
    bool operator==(const Hunk&) const = default;
};

struct DiffFile {
    std::vector<Hunk> hunks;
    std::optional<std::string> old;   // none for an added file
    std::optional<std::string> new_;  // none for a deleted file
    bool operator==(const DiffFile&) const = default;
};

// Where an anchor's line is in the newer tree.
struct CarriedAnchor {
    std::string path;
    std::uint32_t line = 0;
    std::optional<std::uint32_t> end;
    bool operator==(const CarriedAnchor&) const = default;
};

// A tree of the folder's work tree as it is now, or git's failure text;
// what the last snapshot of the repository learned is reused.
boost::asio::awaitable<std::expected<std::string, std::string>> review_snapshot(async::Runtime& runtime,
                                                                                std::filesystem::path folder);
// The zero-context diff between two trees, read; or git's failure text.
boost::asio::awaitable<std::expected<std::vector<DiffFile>, std::string>> review_diff_text(
    std::filesystem::path folder, std::string from, std::string to);
// Reads a diff in one pass; lines it does not know are skipped.
std::vector<DiffFile> parse_review_diff(std::string_view text);
// A hunk range "12,3" as start and count; the count defaults to 1.
std::pair<std::uint32_t, std::uint32_t> parse_hunk_range(std::string_view text);
// The anchor's place in the newer tree, or none when its file was deleted
// or its changed line cannot be found again.
std::optional<CarriedAnchor> carry_anchor(const sessions::Anchor& anchor, const std::vector<DiffFile>& files);

}  // namespace trelvin::app::review
