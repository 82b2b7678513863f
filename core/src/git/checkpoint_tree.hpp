#pragma once
// Snapshots of a working tree and their restore, through private index files
// only: the repository's own index, HEAD and branches are never written.
//
// Agents can write a repository's config and .gitattributes, and staging or
// writing files runs filter drivers named there; the runner switches the
// configured drivers off, so content goes in and out byte for byte.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git/runner.hpp"

namespace trelvin::git {

// Staging a file means reading and hashing it whole (about 10 s a GiB), so
// checkpoints leave out every file larger than this, unread.
inline constexpr std::uint64_t kCheckpointMaxFileBytes = 50ull * 1024 * 1024;

// "$TMPDIR/trelvin-index-{pid}-{n}" (or /tmp), {n} counting from 1 over the
// process; the file is not made here.
std::filesystem::path temp_index_path();

// Owns a private index path: the file (and git's lock beside it) is removed
// when the owner goes, whatever happened.
class PrivateIndex {
public:
    PrivateIndex() : path_(temp_index_path()) {}
    PrivateIndex(const PrivateIndex&) = delete;
    PrivateIndex& operator=(const PrivateIndex&) = delete;
    ~PrivateIndex();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Starts `index` as a copy of the repository's own index, so staging only
// re-reads files whose stat data changed. False when there is none to copy.
boost::asio::awaitable<bool> seed_index(std::filesystem::path folder, std::filesystem::path index);

inline constexpr std::string_view kForeignRepositoryText =
    "This folder's .git points at another repository, so nothing is written there.";

struct OwnRepository {
    std::filesystem::path top;      // the work tree's top folder
    std::filesystem::path git_dir;  // absolute
};
// The repository that contains `folder`, or git's failure text, or
// kForeignRepositoryText when it is not the folder's own (a .git file or
// link pointing at another store): snapshots write nothing there.
boost::asio::awaitable<std::expected<OwnRepository, std::string>> own_repository_of(
    std::filesystem::path folder);

// Copies an index into a new file of our own (0600), keeping its times:
// git trusts an entry's stat data by comparing it with the index file's
// own time. False when `from` is no regular file or the copy fails.
bool copy_index_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The id of a tree holding the whole working tree of the repository that
// contains `folder` (tracked and untracked files, ignore rules applied), or
// git's failure text; kForeignRepositoryText when the repository git finds
// is not the folder's own (a .git file or link pointing at another store).
boost::asio::awaitable<GitResult> snapshot_tree(std::filesystem::path folder);

struct Snapshot {
    std::string tree;
    // The files over the size bound, left out unread: paths relative to the
    // top folder, in byte order.
    std::vector<std::string> left_out;
};

// snapshot_tree without the regular files larger than `max_file_bytes`,
// tracked or not; only their sizes are looked at (on the blocking pool).
boost::asio::awaitable<std::expected<Snapshot, std::string>> snapshot_tree_within(
    async::Runtime& runtime, std::filesystem::path folder, std::uint64_t max_file_bytes);

// A commit of `tree` by "Trelvin" <email> with `message`, its parent HEAD
// when HEAD can be read; gives the commit id.
boost::asio::awaitable<GitResult> commit_snapshot(std::filesystem::path folder, std::string tree,
                                                  std::string message, std::string email);

// The paths, relative to the repository's top folder, that differ between
// two trees (or commits), in git's order. A rename counts as both its paths.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> changed_paths(
    std::filesystem::path folder, std::string from, std::string to);

// Makes the working tree equal to `commit`: files that differ are written,
// files it lacks are removed, files git ignores are left alone, unchanged
// files are not touched (they keep their modification time). Files over
// `max_file_bytes` are neither read nor removed (a checkpoint left them
// out); one the commit holds is written back. Git does the writing, so no
// file is written through a symbolic link.
boost::asio::awaitable<std::expected<void, std::string>> restore_tree(
    async::Runtime& runtime, std::filesystem::path folder, std::string commit,
    std::uint64_t max_file_bytes = kCheckpointMaxFileBytes);

}  // namespace trelvin::git
