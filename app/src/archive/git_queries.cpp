/*
 * Wraps the git runner for the archive commands and turns git's text into paths, counts and
 * answers. The coroutines build an argument list and pass it to archive_git, which adds the shared
 * options and reduces a failure to its text. The readers are plain functions over text already
 * fetched; status_paths and output_lines share each_line for the splitting. Nothing here keeps
 * state between calls.
 */
#include "archive/git_queries.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "git/history.hpp"
#include "git/runner.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::awaitable<git::GitResult> archive_git(fs::path folder, std::vector<std::string> args) {
    git::GitCall call{.folder = std::move(folder), .args = {"-c", "core.quotePath=false"}};
    // The "-c" pair has to stand before the subcommand, so the caller's arguments are appended
    // after it.
    call.args.insert(call.args.end(), std::make_move_iterator(args.begin()),
                     std::make_move_iterator(args.end()));
    auto out = co_await git::git_call(std::move(call));
    if (!out) co_return std::unexpected(std::move(out.error().text));
    co_return std::move(*out);
}

namespace {

// Lines split at "\n", a final "\r" of each dropped; no line after a
// final "\n".
template <typename Each>
void each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline left, the rest is the last line and the text becomes empty, which ends
        // the loop. "a\r\n\nb" gives "a", "" and "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        each(line);
    }
}

}  // namespace

asio::awaitable<std::optional<std::string>> archive_merge_base(fs::path folder, std::string base) {
    for (std::string_view prefix : {"refs/remotes/origin/", "refs/heads/"}) {
        // Full ref names keep a tag or another ref called like the base from being picked.
        // "--end-of-options" makes git read what follows as a revision even if it starts with "-".
        std::vector<std::string> args = {"merge-base", "--end-of-options", std::string(prefix) + base,
                                         "HEAD"};
        // The folder is copied, not moved, because the second prefix may need it again.
        auto found = co_await archive_git(folder, std::move(args));
        if (found) co_return std::move(*found);
    }
    co_return std::nullopt;
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
    // from_chars takes no leading "+", so one is cut here: "+7" gives 7, while "+" alone and "++7"
    // give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Characters left over fail as well as overflow: "12 " and "4294967296" both give none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

asio::awaitable<std::uint32_t> count_commits(fs::path folder, std::string range) {
    std::vector<std::string> args = {"rev-list", "--count", "--end-of-options", std::move(range)};
    auto out = co_await archive_git(std::move(folder), std::move(args));
    // A caller cannot tell this 0 from a range without commits.
    if (!out) co_return 0;
    co_return parse_count(*out).value_or(0);
}

// False stands for every failure of git, not just for a ref that does not exist.
asio::awaitable<bool> ref_exists(fs::path folder, std::string name) {
    std::vector<std::string> args = {"rev-parse", "--verify", "--quiet", "--end-of-options", std::move(name)};
    auto out = co_await archive_git(std::move(folder), std::move(args));
    co_return out.has_value();
}

std::vector<std::string> status_paths(std::string_view output) {
    std::vector<std::string> paths;
    each_line(output, [&](std::string_view line) {
        if (line.size() <= 3) return;
        line.remove_prefix(3);
        // The arrow is cut before the quotes, so that the quotes dropped are those of the new
        // name: "a b" -> "c d", each name quoted, ends as c d.
        if (const auto arrow = line.rfind(" -> "); arrow != std::string_view::npos)
            line.remove_prefix(arrow + 4);
        while (line.starts_with('"')) line.remove_prefix(1);
        while (line.ends_with('"')) line.remove_suffix(1);
        paths.emplace_back(line);
    });
    return paths;
}

std::vector<std::string> output_lines(std::string_view output) {
    std::vector<std::string> lines;
    each_line(output, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::vector<std::pair<std::string, std::string>> name_status_pairs(std::string_view output) {
    return git::collect_lines(output);
}

fs::path canonical_or_given(const fs::path& folder) {
    // canonical needs an existing path; the error code form reports a missing one instead of
    // throwing.
    std::error_code ec;
    fs::path resolved = fs::canonical(folder, ec);
    return ec ? folder : resolved;
}

}  // namespace trelvin::app::archive
