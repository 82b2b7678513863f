#pragma once
// Small read-only facts about a repository folder (any folder inside a main
// checkout or a worktree), and the one push. Facts never fail: when git
// cannot answer they fall back to a default, an empty list or none, because
// their callers must go on without them.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::git {

struct BranchList {
    std::string current{};  // "HEAD" for a detached checkout
    std::vector<std::string> local{};
    std::vector<std::string> remote{};
    bool operator==(const BranchList&) const = default;
};

struct GithubRepo {
    std::string owner{};
    std::string name{};
    bool operator==(const GithubRepo&) const = default;
};

// GitHub's web host, the one the remote URL forms name.
inline constexpr std::string_view kGithubHost = "github.com";

// Whether `revision` names a commit in the folder's repository.
boost::asio::awaitable<bool> revision_exists(std::filesystem::path folder, std::string revision);

// The repository's `trelvin.base`, else its default branch. The value is
// checked like a branch name, since it reaches `git fetch` as a refspec.
boost::asio::awaitable<std::string> base_branch(std::filesystem::path folder);
// origin/HEAD's branch, else origin/main, else origin/master, else "main".
boost::asio::awaitable<std::string> default_branch(std::filesystem::path folder);
// Where HEAD left origin/<base>, else the local base.
boost::asio::awaitable<std::optional<std::string>> merge_base(std::filesystem::path folder);
// Brings the stat data of the folder's index up to date, as `git status`
// does: a checkout just made leaves files as new as its index, which every
// later read must hash again until the index is written anew. Only when the
// index is free at once: an agent's own git command holding it wins, and
// nothing waits. Whether it worked is not told.
boost::asio::awaitable<void> refresh_index(std::filesystem::path folder);
// git's --shortstat line against the merge base, "no changes" when empty.
boost::asio::awaitable<std::optional<std::string>> diff_shortstat(std::filesystem::path folder);
boost::asio::awaitable<std::expected<BranchList, std::string>> list_branches(std::filesystem::path folder);
boost::asio::awaitable<std::optional<GithubRepo>> origin_github_repo(std::filesystem::path folder);
std::optional<GithubRepo> parse_github_remote(std::string_view url);
// Subjects of the commits on HEAD but not on origin/<base>, newest first.
boost::asio::awaitable<std::vector<std::string>> commit_subjects_since_base(std::filesystem::path folder,
                                                                            std::string base);
// Pushes the branch to origin under the same name and makes it the branch's
// upstream. The refs are named in full, so no name can force a push.
boost::asio::awaitable<std::expected<void, std::string>> push_branch(std::filesystem::path folder,
                                                                     std::string branch);
// Commits on HEAD not on its upstream; 0 when that cannot be told.
boost::asio::awaitable<std::uint32_t> unpushed_count(std::filesystem::path folder);

}  // namespace trelvin::git
