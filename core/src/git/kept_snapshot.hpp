#pragma once
// Snapshots of a work tree that remember what the last one found, so that a
// repository of 100k files is not staged whole at every look (made for
// speed: staging everything walked every folder for untracked files and
// wrote the whole index, about 2.6 times a `git diff` of the same change).
//
// For each repository the process keeps a private index, seeded from the
// repository's own (again whenever that one changes), holding git's
// untracked cache. One "status" walk against it names the paths whose work
// tree differs or that are untracked; only those are staged, into a copy,
// and the copy's tree is the snapshot. While the same paths come back with
// the same stat data, the last tree is the answer without staging.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "async/runtime.hpp"
#include "git/runner.hpp"

namespace trelvin::git {

// Repositories whose index is kept, the least recently used going first.
inline constexpr std::size_t kKeptRepositories = 8;
// A kept tree is reused only this long after it was written: no ref keeps
// it, and git may prune what no ref reaches (after two weeks by default).
inline constexpr std::chrono::minutes kKeptTreeMaxAge{10};
// A file whose time is this close to the moment its stat data was read may
// change again within the same clock tick, unseen: it is staged again.
inline constexpr std::chrono::seconds kStampSettle{2};

// The same tree snapshot_tree gives (tracked and untracked files, ignore
// rules applied, the repository's own index untouched), or its failure
// text. Any trouble with the kept index falls back to snapshot_tree.
boost::asio::awaitable<GitResult> kept_snapshot_tree(async::Runtime& runtime, std::filesystem::path folder);

// Drops every kept index and its file.
void forget_kept_snapshots();

}  // namespace trelvin::git
