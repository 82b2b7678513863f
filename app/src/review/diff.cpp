/*
 * Reads git's zero-context diff between two trees into files and hunks, and uses them to move a
 * comment's anchor from the older tree to the newer. review_diff_text runs git and passes the
 * output to parse_review_diff; carry_anchor then walks one file's hunks, adding up how far the
 * earlier ones moved the line. It relies on hunks in ascending order, as git writes them, and on
 * zero context, so that a line inside a hunk's old range is one that changed.
 */
#include "review/diff.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>

#include "git/kept_snapshot.hpp"
#include "git/runner.hpp"
#include "util/text.hpp"

namespace trelvin::app::review {

namespace {

// An unsigned decimal with an optional leading "+"; none for anything else.
std::optional<std::uint32_t> read_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so the end is checked too: "12a"
    // gives none, as does a number above 4294967295.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A path of a "--- " or "+++ " line: git ends one holding a space with a tab.
std::optional<std::string> header_path(std::string_view rest) {
    // Git writes /dev/null for the side where the file does not exist, so an added file gets no
    // old path and a deleted one no new path.
    if (rest == "/dev/null") return std::nullopt;
    if (rest.ends_with('\t')) rest.remove_suffix(1);
    return std::string(rest);
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, std::string>> review_snapshot(
    async::Runtime& runtime, std::filesystem::path folder) {
    co_return co_await git::kept_snapshot_tree(runtime, std::move(folder));
}

boost::asio::awaitable<std::expected<std::vector<DiffFile>, std::string>> review_diff_text(
    std::filesystem::path folder, std::string from, std::string to) {
    git::GitCall call;
    call.folder = std::move(folder);
    // Paths must compare equal to an anchor's path, so git is told not to escape non-ASCII names
    // and not to put "a/" and "b/" before them. -M reports a moved file as a rename, which lets
    // its comments follow.
    call.args = {"-c", "core.quotePath=false", "diff", "-U0", "-M", "--no-prefix"};
    call.args.insert(call.args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    // The trees come as stored; one must never read as an option.
    call.args.push_back("--end-of-options");
    call.args.push_back(std::move(from));
    call.args.push_back(std::move(to));
    auto raw = co_await git::git_raw(std::move(call));
    if (!raw) co_return std::unexpected(std::move(raw).error());
    if (!raw->success) co_return std::unexpected(std::move(raw->err));
    co_return parse_review_diff(raw->out);
}

// "12" gives {12, 1}, "12,0" gives {12, 0}; a start that is not a number becomes 0.
std::pair<std::uint32_t, std::uint32_t> parse_hunk_range(std::string_view text) {
    const std::size_t comma = text.find(',');
    const std::uint32_t start = read_number(text.substr(0, comma)).value_or(0);
    if (comma == std::string_view::npos) return {start, 1};
    return {start, read_number(text.substr(comma + 1)).value_or(1)};
}

std::vector<DiffFile> parse_review_diff(std::string_view text) {
    std::vector<DiffFile> files;
    // Until a file's first hunk, "--- " and "+++ " name its paths; after it
    // they are a removed "-- x" or an added "++ x".
    bool in_header = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        if (line.starts_with("diff --git ")) {
            std::string_view rest = line.substr(11);
            const std::string first(rest.substr(0, rest.find(' ')));
            // Both sides begin as the header's first path, which stays for a file without path
            // lines, such as a change of mode only. Rename, "--- " and "+++ " lines overwrite it.
            files.push_back(DiffFile{{}, first, first});
            in_header = true;
            continue;
        }
        if (files.empty()) continue;
        DiffFile& file = files.back();
        // A rename without edits has no "--- " or "+++ " lines, so its two names come from here.
        if (in_header && line.starts_with("rename from ")) {
            file.old = std::string(line.substr(12));
        } else if (in_header && line.starts_with("rename to ")) {
            file.new_ = std::string(line.substr(10));
        } else if (in_header && line.starts_with("--- ")) {
            file.old = header_path(line.substr(4));
        } else if (in_header && line.starts_with("+++ ")) {
            file.new_ = header_path(line.substr(4));
        } else if (line.starts_with("@@ -")) {
            in_header = false;
            // "@@ -10,2 +12,3 @@ f" leaves "10,2" as the old range and "12,3" as the new one; the
            // text after the second "@@" is dropped.
            std::string_view rest = line.substr(4);
            const std::size_t space = rest.find(' ');
            const std::string_view old_range = rest.substr(0, space);
            std::string_view new_range;
            if (space != std::string_view::npos) {
                new_range = rest.substr(space + 1);
                new_range = new_range.substr(0, new_range.find(' '));
                while (new_range.starts_with('+')) new_range.remove_prefix(1);
            }
            Hunk hunk;
            std::tie(hunk.old_start, hunk.old_count) = parse_hunk_range(old_range.empty() ? "0" : old_range);
            std::tie(hunk.new_start, hunk.new_count) = parse_hunk_range(new_range.empty() ? "0" : new_range);
            file.hunks.push_back(std::move(hunk));
        } else if (line.starts_with('+') && !file.hunks.empty()) {
            // Kept in order, since carry_anchor takes an entry's index as its distance from
            // new_start.
            file.hunks.back().added.emplace_back(line.substr(1));
        }
    }
    return files;
}

std::optional<CarriedAnchor> carry_anchor(const sessions::Anchor& anchor,
                                          const std::vector<DiffFile>& files) {
    const DiffFile* file = nullptr;
    for (const DiffFile& f : files) {
        if (f.old == anchor.path) {
            file = &f;
            break;
        }
    }
    // A file the diff does not mention is unchanged, so the anchor keeps its place.
    if (!file) return CarriedAnchor{anchor.path, anchor.line, anchor.end};
    if (!file->new_) return std::nullopt;
    CarriedAnchor out{*file->new_, anchor.line, anchor.end};
    // These follow a rename but keep their line numbers, as new-side hunks do not move them.
    if (anchor.side == sessions::Side::Old || anchor.file_level) return out;

    // Signed and wider than the stored numbers, so a negative shift cannot wrap.
    const std::int64_t line = anchor.line;
    std::int64_t shift = 0;
    for (const Hunk& h : file->hunks) {
        if (h.old_count == 0) {
            if (h.old_start >= line) break;
            shift += h.new_count;
        } else if (std::int64_t{h.old_start} + h.old_count <= line) {
            shift += std::int64_t{h.new_count} - h.old_count;
        } else if (h.old_start > line) {
            break;
        } else {
            // The line itself changed: look for its code among the new lines.
            const std::string_view code = util::trim(anchor.code);
            // An empty text would match the first blank line added, so it counts as not found.
            if (code.empty()) return std::nullopt;
            for (std::size_t k = 0; k < h.added.size(); ++k) {
                // Compared without surrounding blanks, so a line that was only indented anew is
                // still found; the first match wins.
                if (util::trim(h.added[k]) != code) continue;
                // With new_start 12 and a match at k = 1 the line becomes 13. An anchor from 10 to
                // 12 then ends at 15, moved by the same 3 and never before its start.
                const std::int64_t moved = std::int64_t{h.new_start} + static_cast<std::int64_t>(k);
                out.line = static_cast<std::uint32_t>(std::max<std::int64_t>(moved, 0));
                if (anchor.end) {
                    const std::int64_t end = std::int64_t{*anchor.end} + (moved - line);
                    out.end = static_cast<std::uint32_t>(std::clamp<std::int64_t>(end, out.line, UINT32_MAX));
                }
                return out;
            }
            return std::nullopt;
        }
    }
    // Only hunks above the anchor's first line count, so an edit further down its range leaves the
    // length as it was.
    const std::int64_t moved = std::clamp<std::int64_t>(line + shift, 1, UINT32_MAX);
    out.line = static_cast<std::uint32_t>(moved);
    if (anchor.end)
        out.end =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(*anchor.end + shift, moved, UINT32_MAX));
    return out;
}

}  // namespace trelvin::app::review
