/*
 * Reads git's list of a repository's worktrees and turns it into folders, branch names and display
 * records. Everything that asks git goes through list_worktrees, which parses the answer with the
 * same parser as the text form. The code relies on git naming the main worktree first: that entry
 * gives new worktree folders their parent name and marks the primary space. A failed listing
 * reaches worktree_folder_for's caller as git's text, but becomes an empty result in
 * worktrees_of_repo and find_branch_worktree.
 */
#include "git/worktrees.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "git/facts.hpp"
#include "git/runner.hpp"
#include "paths/paths.hpp"
#include "util/text.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A "worktree " field opens an entry and a later "branch " field fills in the newest one, so field
// order matters. Other fields are skipped, which leaves the branch unset for a detached or bare
// worktree.
std::vector<WorktreeEntry> parse_list(std::string_view text, char end_of_field) {
    std::vector<WorktreeEntry> entries;
    while (!text.empty()) {
        auto end = text.find(end_of_field);
        std::string_view line = text.substr(0, end);
        // Without a closing separator the rest of the text is the last field; emptying the text
        // then ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only in the line form can a carriage return belong to the line ending; in the NUL form
        // it is part of the folder name.
        if (end_of_field == '\n' && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("worktree ")) {
            entries.push_back(WorktreeEntry{std::string(line.substr(9)), std::nullopt});
        } else if (line.starts_with("branch ") && !entries.empty()) {
            // "branch refs/heads/feature/x" is stored as "feature/x".
            std::string_view branch = line.substr(7);
            while (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
            entries.back().branch = std::string(branch);
        }
    }
    return entries;
}

std::string name_text(const fs::path& p) { return util::from_utf8_lossy(p.native()); }

}  // namespace

fs::path worktrees_dir() { return paths::data_dir() / "worktrees"; }

bool is_app_worktree(const fs::path& folder) {
    if (!folder.has_parent_path()) return false;
    fs::path parent = folder.parent_path();
    // The parent of a root path is the root itself, so the equality checks stop the climb there.
    if (!parent.has_parent_path() || parent == folder) return false;
    fs::path grandparent = parent.parent_path();
    if (grandparent == parent) return false;
    return grandparent == worktrees_dir();
}

asio::awaitable<std::expected<fs::path, std::string>> worktree_folder_for(fs::path repository,
                                                                          std::string slug) {
    auto listed = co_await list_worktrees(std::move(repository));
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    if (listed->empty()) co_return std::unexpected(std::string("Not a git repository."));
    // The main worktree names the parent folder, so a call from a linked worktree lands under the
    // same name. A root folder has no file name and is refused below.
    std::string name = name_text(fs::path(listed->front().folder).filename());
    if (name.empty()) co_return std::unexpected(std::string("The repository has no directory name."));
    fs::path base = worktrees_dir() / name;
    for (std::size_t n = 0;; ++n) {
        fs::path candidate = base / (n == 0 ? slug : slug + "-" + std::to_string(n));
        std::error_code ec;
        // Not following links: a dangling one still holds the name.
        if (!fs::exists(fs::symlink_status(candidate, ec))) co_return candidate;
    }
}

std::vector<WorktreeEntry> parse_worktree_list(std::string_view text) { return parse_list(text, '\n'); }

std::vector<WorktreeEntry> parse_worktree_list_z(std::string_view text) { return parse_list(text, '\0'); }

asio::awaitable<std::expected<std::vector<WorktreeEntry>, std::string>> list_worktrees(fs::path repository) {
    std::vector<std::string> args = {"worktree", "list", "--porcelain", "-z"};
    auto listed = co_await run_git(std::move(repository), std::move(args));
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return parse_worktree_list_z(*listed);
}

asio::awaitable<std::vector<Space>> worktrees_of_repo(fs::path repository, std::optional<fs::path> active) {
    auto listed = co_await list_worktrees(std::move(repository));
    // The parallel group below needs at least one operation, so an empty list must return here.
    if (!listed || listed->empty()) co_return std::vector<Space>{};

    auto ex = co_await asio::this_coro::executor;
    using Count = decltype(asio::co_spawn(ex, unpushed_count({}), asio::deferred));
    // Deferred operations start only when the group is awaited, and results come back in the order
    // they were added, so index i means the same worktree in every list.
    std::vector<Count> counts;
    for (const WorktreeEntry& entry : *listed)
        counts.push_back(asio::co_spawn(ex, unpushed_count(entry.folder), asio::deferred));
    auto [order, errors, ahead] = co_await asio::experimental::make_parallel_group(std::move(counts))
                                      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

    std::vector<Space> spaces;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const WorktreeEntry& entry = (*listed)[i];
        Space space;
        space.branch = entry.branch.value_or("detached");
        if (space.branch == "detached") {
            space.name = name_text(fs::path(entry.folder).filename());
            if (space.name.empty()) space.name = "detached";
        } else {
            // The part after the last slash is the name: "feature/login" shows as "login", while
            // the branch field keeps the whole text.
            auto slash = space.branch.rfind('/');
            space.name = slash == std::string::npos ? space.branch : space.branch.substr(slash + 1);
        }
        space.path = util::from_utf8_lossy(entry.folder);
        // A count that threw shows as 0 and leaves the other worktrees' counts intact.
        space.ahead = errors[i] ? 0 : ahead[i];
        space.primary = i == 0;
        space.active = active && workspace::same_folder(entry.folder, *active);
        spaces.push_back(std::move(space));
    }
    co_return spaces;
}

asio::awaitable<std::optional<std::string>> find_branch_worktree(fs::path repository, std::string branch) {
    auto listed = co_await list_worktrees(std::move(repository));
    if (!listed) co_return std::nullopt;
    // Branches are compared by short name, so "main" matches and "refs/heads/main" does not; an
    // entry without a branch never matches.
    for (WorktreeEntry& entry : *listed)
        if (entry.branch == branch) co_return std::move(entry.folder);
    co_return std::nullopt;
}

}  // namespace trelvin::git
