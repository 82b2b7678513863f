#pragma once
// The git questions the archive commands ask of an archived branch, and the
// readers of git's output they share. Every call goes through the one git
// runner and shows paths unquoted (core.quotePath=false), so a name outside
// ASCII reads back as the file's own name.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/runner.hpp"

namespace trelvin::app::archive {

// Git in the folder through the one runner, paths shown unquoted.
boost::asio::awaitable<git::GitResult> archive_git(std::filesystem::path folder,
                                                   std::vector<std::string> args);

// Where HEAD left the base: against refs/remotes/origin/<base>, else
// refs/heads/<base>; none when neither gives a merge base.
boost::asio::awaitable<std::optional<std::string>> archive_merge_base(std::filesystem::path folder,
                                                                      std::string base);
// `git rev-list --count <range>`; 0 when git fails or prints anything but
// a 32-bit count.
boost::asio::awaitable<std::uint32_t> count_commits(std::filesystem::path folder, std::string range);
// Whether git resolves the name.
boost::asio::awaitable<bool> ref_exists(std::filesystem::path folder, std::string name);

// The count as rev-list prints it: digits with an optional leading "+".
std::optional<std::uint32_t> parse_count(std::string_view text);

// The paths of a porcelain status, one per line longer than three bytes: a
// rename gives its new name; surrounding quotes are dropped.
std::vector<std::string> status_paths(std::string_view output);
// Every line, empty ones included, without a trailing carriage return.
std::vector<std::string> output_lines(std::string_view output);
// (status letter, path) per line of a --name-status diff; a rename gives its
// new path.
std::vector<std::pair<std::string, std::string>> name_status_pairs(std::string_view output);

// The folder with links, "." and ".." resolved; unchanged when it cannot be
// (it is gone).
std::filesystem::path canonical_or_given(const std::filesystem::path& folder);

}  // namespace trelvin::app::archive
