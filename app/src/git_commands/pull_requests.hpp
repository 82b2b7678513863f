#pragma once
// The pull request of a tab's branch: its status panel, opening it (after
// pushing the branch), pushing again, editing its title and description,
// and the diff of one file of the branch. Nothing is kept between calls.
//
// The pushes are the person's own, started from the window, so they run
// the repository's hooks as `git push` would; every read runs none and
// starts no external diff or textconv program.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/credentials.hpp"
#include "github/pulls.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::git_commands {

using PullAnswer = std::expected<json::ordered_json, std::string>;

inline constexpr std::string_view kShipPurpose = "to ship from";
inline constexpr std::string_view kNotOnGithub = "origin does not point at GitHub.";
inline constexpr std::string_view kConnectFirst = "Connect a GitHub account first.";
inline constexpr std::string_view kNeedsTitle = "A pull request needs a title.";
inline constexpr std::string_view kInvalidPath = "Invalid path.";
inline constexpr std::string_view kNoPullRequest = "GitHub's answer described no pull request";

// The tab's GitHub repository and a usable token.
struct GithubTarget {
    std::string token;
    std::string owner;
    std::string repo;
};

struct PullRequestSummary {
    std::uint64_t number = 0;
    std::string url;
    std::string title;
    bool draft = false;
    bool operator==(const PullRequestSummary&) const = default;
};

struct BranchFile {
    std::string status;  // one letter; a rename is "R"
    std::string path;    // the new path of a rename or copy
    bool operator==(const BranchFile&) const = default;
};

// {"number","url","title","draft"}.
json::ordered_json pull_request_json(const PullRequestSummary& pull);
// {"status","path"}.
json::ordered_json branch_file_json(const BranchFile& file);

// A pull request out of one value of GitHub's answer: none without a
// non-negative "number" and a string "html_url".
std::optional<PullRequestSummary> read_pull_request(const json::ordered_json& value);

// The lines of `git diff --name-status`, in git's order.
std::vector<BranchFile> branch_files(std::string_view name_status);

// The folder, then origin's GitHub repository, then the token: the first
// missing one's sentence.
boost::asio::awaitable<std::expected<GithubTarget, std::string>> github_target_of_tab(
    sessions::SessionsManager& manager, const github::GithubAccess& access,
    std::optional<std::string> session);

// What the API calls for the target reach.
github::RepoAccess repo_access(const github::GithubAccess& access, GithubTarget target);

boost::asio::awaitable<PullAnswer> pr_status(sessions::SessionsManager& manager,
                                             const github::GithubAccess& access,
                                             std::optional<std::string> session);
boost::asio::awaitable<PullAnswer> create_pr(sessions::SessionsManager& manager,
                                             const github::GithubAccess& access,
                                             std::optional<std::string> session, std::string title,
                                             std::string body, bool draft);
// Pushes to whatever origin is; GitHub is not asked.
boost::asio::awaitable<PullAnswer> push_pr(sessions::SessionsManager& manager,
                                           std::optional<std::string> session);
boost::asio::awaitable<PullAnswer> update_pr(sessions::SessionsManager& manager,
                                             const github::GithubAccess& access,
                                             std::optional<std::string> session, std::uint64_t number,
                                             std::string title, std::string body);
// The file's diff since the branch left origin's base branch.
boost::asio::awaitable<PullAnswer> pr_file_diff(sessions::SessionsManager& manager,
                                                std::optional<std::string> session, std::string path);

}  // namespace trelvin::app::git_commands
