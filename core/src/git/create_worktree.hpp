#pragma once
// Making the system's own worktrees: one on a new branch for a new tab or
// space, one for an existing or remote branch. A new tab must not wait long
// for the network: the base branch is fetched only when FETCH_HEAD is older
// than ten minutes, and then for three seconds at most; a fuller refresh
// runs in the background for the next tab. Long steps are reported as
// background jobs.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "calls/background_job.hpp"
#include "git/worktrees.hpp"

namespace trelvin::git {

struct WorktreeTimes {
    // The fetch a new tab waits for.
    std::chrono::milliseconds fetch_limit = std::chrono::seconds(3);
    // The background refresh for the next tab.
    std::chrono::milliseconds refresh_limit = std::chrono::seconds(60);
    // A FETCH_HEAD younger than this (whole seconds) skips the fetch.
    std::chrono::seconds fresh_for = std::chrono::seconds(600);
};

// A worktree on the new branch sanitize_branch_name(requested) (not made
// unique here), started from origin/<base>, else <base>, else the main
// worktree's branch, with the files .worktreeinclude lists copied in. The
// refresh of the base is left running on `runtime`.
boost::asio::awaitable<std::expected<Space, std::string>> create_tab_worktree(
    async::Runtime& runtime, std::filesystem::path repository, std::string requested,
    calls::BackgroundReporter report, WorktreeTimes times = {});

// A worktree with `branch` checked out: the local branch when there is one,
// else a new local branch from the name as given (origin/x makes x).
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> create_branch_worktree(
    std::filesystem::path repository, std::string branch);

// Fetches the base from origin as the job "Refreshing {} from origin, for
// the next tab"; nobody waits for it.
boost::asio::awaitable<void> refresh_from_origin(std::filesystem::path repository, std::string base,
                                                 calls::BackgroundReporter report,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace trelvin::git
