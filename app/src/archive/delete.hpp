#pragma once
// Deleting an archived tab for good. A worktree the application made loses
// its worktree and its branch (git runs in the entry's repository, one call
// after another); the person's own checkout is only forgotten. A failure
// leaves the entry archived, so the deletion can be retried, with `force`
// or after the tab working there is closed.
//
// `force` only passes "--force" to the removal and "-D" instead of "-d" to
// the branch deletion; every refusal holds whatever it says. The archive
// lock is taken only inside find_archived and take_from_archive, never
// while git runs.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "archive/records.hpp"
#include "archive/store.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::archive {

// Removes the entry's worktree (or prunes git's record of one gone from
// disk) and deletes its branch when the branch still exists; git's error
// text on failure. Refuses, deleting nothing, a listed worktree now on
// another branch, and an entry without a repository.
boost::asio::awaitable<std::expected<void, std::string>> remove_worktree_and_branch(const ArchiveEntry& entry,
                                                                                    bool force);

// Looks the entry up, removes what is to be removed and takes it out of the
// archive; the entry deleted, whose folder's database copies are then the
// caller's to drop.
boost::asio::awaitable<std::expected<ArchiveEntry, std::string>> delete_archived(
    sessions::SessionsManager& manager, TabArchive& archive, std::string id, bool force);

}  // namespace trelvin::app::archive
