#pragma once
// The commit graph of a tab's repository: a page of commits, one commit with
// its changed files, one file's diff in one commit. git writes control
// characters between fields, so no text of a commit can be misread as a
// separator but the subject's own, which stays in the last field.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/history.hpp"
#include "git_commands/branches.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::git_commands {

inline constexpr std::string_view kInvalidCommitId = "Invalid commit id.";
// The most commits one page asks git for.
inline constexpr std::uint32_t kLogPageLimit = 2000;

// {"sha","parents","author","time","refs","subject"}.
json::ordered_json commit_summary_json(git::CommitSummary commit);
// {"sha","parents","author","email","time","message","files"}.
json::ordered_json commit_details_json(const git::CommitDetails& commit);

// The page of git's log records as compact JSON text, the records'
// commit_summary_json objects in an array, written without a tree; none
// when a text is not valid UTF-8.
std::optional<std::string> log_page_text(std::string_view output);

// `limit` held within 1 and kLogPageLimit.
std::uint32_t log_page_size(std::uint32_t limit);

// The arguments of one page's log call, after which git's output is read.
std::vector<std::string> git_log_args(std::uint32_t skip, std::uint32_t limit);
// One page of the repository whose top folder is `top`.
boost::asio::awaitable<GitAnswer> log_page(std::filesystem::path top, std::uint32_t skip,
                                           std::uint32_t limit);

boost::asio::awaitable<GitAnswer> git_log(sessions::SessionsManager& manager,
                                          std::optional<std::string> session, std::uint32_t skip,
                                          std::uint32_t limit);
boost::asio::awaitable<GitAnswer> git_commit(sessions::SessionsManager& manager,
                                             std::optional<std::string> session, std::string sha);
boost::asio::awaitable<GitAnswer> git_commit_file_diff(sessions::SessionsManager& manager,
                                                       std::optional<std::string> session, std::string sha,
                                                       std::string path);

}  // namespace trelvin::app::git_commands
