/*
 * Deletes an archived tab in a fixed order: find the entry, check that its worktree may go, let
 * git drop the worktree, then the branch, and only then take the entry out of the archive. Each
 * step returns early with an error text, so the archive is changed only after git has succeeded.
 * Because the steps check what is still there, a deletion that stopped halfway can be run again
 * from the start.
 */
#include "archive/delete.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/git_queries.hpp"
#include "archive/listing.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::awaitable<std::expected<void, std::string>> remove_worktree_and_branch(const ArchiveEntry& entry,
                                                                             bool force) {
    // git reads an empty folder as the process's own: nothing runs outside
    // the entry's repository.
    if (entry.repo.empty()) co_return std::unexpected(std::string(kNoRepository));
    const fs::path repo(entry.repo);
    const std::string path_text = util::from_utf8_lossy(entry.path);

    // Named: g++ 12 mishandles a braced list of literals inside co_await.
    std::vector<std::string> list_args = {"worktree", "list", "--porcelain"};
    auto listing = co_await git::run_git(repo, std::move(list_args));
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    // Both sides are resolved before comparing, since git may list a folder under its real path
    // while the entry reached it through a link. A folder that is gone compares as written.
    const fs::path target = canonical_or_given(fs::path(entry.path));
    std::optional<git::WorktreeEntry> match;
    for (git::WorktreeEntry& listed : git::parse_worktree_list(*listing)) {
        if (canonical_or_given(fs::path(listed.folder)) == target) {
            match = std::move(listed);
            break;
        }
    }

    // Prune covers two cases: git no longer lists the worktree, or lists one whose folder is
    // missing. It must precede the branch deletion, because git refuses to delete a branch that a
    // worktree record still holds.
    std::vector<std::string> removal = {"worktree", "prune"};
    if (match) {
        // A detached worktree has no branch, which compares unequal to any name, so it is refused
        // too.
        if (match->branch != entry.branch)
            co_return std::unexpected(fmt::format("That worktree is on {} now, not {}. Nothing was deleted.",
                                                  match->branch.value_or("a detached HEAD"), entry.branch));
        std::error_code ec;
        if (fs::is_directory(entry.path, ec)) {
            removal = {"worktree", "remove"};
            if (force) removal.push_back("--force");
            removal.push_back(path_text);
        }
    }
    auto removed = co_await git::run_git(repo, std::move(removal));
    if (!removed) co_return std::unexpected(std::move(removed.error()));

    // A branch already gone counts as done. If an earlier run removed the worktree but "-d"
    // refused an unmerged branch, a forced run prunes and then deletes it with "-D".
    if (co_await ref_exists(repo, "refs/heads/" + entry.branch)) {
        std::vector<std::string> branch_args = {"branch", force ? "-D" : "-d", "--", entry.branch};
        auto deleted = co_await git::run_git(repo, std::move(branch_args));
        if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    }
    co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<ArchiveEntry, std::string>> delete_archived(sessions::SessionsManager& manager,
                                                                          TabArchive& archive, std::string id,
                                                                          bool force) {
    auto entry = co_await find_archived(manager, archive, std::move(id));
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    const FolderSet open = co_await open_tab_folders(manager);
    // The person's own checkout, its folder and its branch are never touched.
    if (entry->archive_kind == ArchiveKind::Worktree) {
        if (auto refusal = check_deletable(fs::path(entry->path), open))
            co_return std::unexpected(std::move(*refusal));
        auto removed = co_await remove_worktree_and_branch(*entry, force);
        if (!removed) co_return std::unexpected(std::move(removed.error()));
    }
    // Reached for a checkout entry without any git call made here; the id is used before the entry
    // is moved out below.
    take_from_archive(archive, entry->id);
    co_return std::move(*entry);
}

}  // namespace trelvin::app::archive
