/*
 * Creates git worktrees, either on a new branch cut from the base branch or on a branch the caller
 * names. Both paths derive a slug, ask for a folder for it and make its parent before running
 * "worktree add". The first also fetches the base when the last fetch is not recent, and reports
 * its slow steps as background jobs; a failed fetch or file copy does not stop it, a failed
 * "worktree add" does. It leaves two detached tasks behind: a fetch for later calls and an index
 * refresh in the new tree.
 */
#include "git/create_worktree.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <exception>

#include "git/branch_names.hpp"
#include "git/facts.hpp"
#include "git/include_files.hpp"
#include "git/runner.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Fetched = std::expected<std::string, GitFailure>;

asio::awaitable<Fetched> fetch_base(const fs::path& repository, const std::string& base,
                                    std::chrono::milliseconds limit) {
    // Hands back git_call's own awaitable, so the failure keeps its timed_out flag and callers can
    // tell a slow fetch from a refused one. "--end-of-options" keeps a base that begins with a
    // dash from being read as an option.
    return git_call(GitCall{.folder = repository,
                            .args = {"fetch", "--quiet", "--end-of-options", "origin", base},
                            .limit = limit});
}

// When the file was last written; none when it cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds are summed before the cast, so the fraction of a second is kept as
    // far as the clock can hold it.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Whether the repository's FETCH_HEAD was written less than `fresh_for` ago.
asio::awaitable<bool> fetched_recently(const fs::path& repository, std::chrono::seconds fresh_for) {
    // The absolute form matters: git may otherwise answer with a relative ".git", which would be
    // looked up from this process's working directory. Any failure from here on counts as not
    // recent, which costs a fetch rather than risking an old base.
    std::vector<std::string> args = {"rev-parse", "--path-format=absolute", "--git-common-dir"};
    auto common = co_await run_git(repository, std::move(args));
    if (!common) co_return false;
    auto modified = modified_at(fs::path(*common) / "FETCH_HEAD");
    if (!modified) co_return false;
    const auto age = util::now() - *modified;
    // A date in the future says nothing about freshness.
    if (age.count() < 0) co_return false;
    // With fresh_for at 60 s, an age of 59.9 s floors to 59 and is recent, while exactly 60 s is
    // not. With 0 s no fetch counts as recent.
    co_return std::chrono::floor<std::chrono::seconds>(age) < fresh_for;
}

// Makes the folder's parent; "creating {}: {}" on failure.
std::expected<void, std::string> make_parent(const fs::path& folder) {
    // The error_code overload reports failure instead of throwing. Parents that already exist are
    // no error, and the worktree folder itself is left for git to make.
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec)
        return std::unexpected(fmt::format("creating {}: {}",
                                           util::from_utf8_lossy(folder.parent_path().native()),
                                           os_error_text(ec.value())));
    return {};
}

// Gives the first candidate git can resolve. For base "main" that is "origin/main", then the local
// "main", then the branch of the first listed worktree; none when nothing resolves, as in a
// repository without commits.
asio::awaitable<std::optional<std::string>> start_point(const fs::path& repository, const std::string& base) {
    std::vector<std::string> candidates = {"origin/" + base, base};
    auto listed = co_await list_worktrees(repository);
    // Git lists the main worktree first, so this is the branch checked out there. A failed listing
    // only drops this last candidate.
    if (listed && !listed->empty() && listed->front().branch) candidates.push_back(*listed->front().branch);
    for (const std::string& candidate : candidates)
        if (co_await revision_exists(repository, candidate)) co_return candidate;
    co_return std::nullopt;
}

}  // namespace

namespace {

// A work tree just checked out has files as new as its index, which git
// cannot trust by their times: every diff there reads them all again until
// the index is written over a second later. Written once, early, before the
// agent is likely to use git there; git gives up when another holds the lock.
// More than a second: git compares index and file times in whole seconds.
constexpr std::chrono::milliseconds kIndexSettle{1100};

// Takes the folder by value because it is spawned and outlives the caller's frame; a reference
// would dangle during the wait.
asio::awaitable<void> settle_index(fs::path folder) {
    asio::steady_timer wait(co_await asio::this_coro::executor, kIndexSettle);
    co_await wait.async_wait(asio::use_awaitable);
    std::vector<std::string> args = {"update-index", "-q", "--refresh"};
    (void)co_await run_git(std::move(folder), std::move(args));
}

}  // namespace

asio::awaitable<std::expected<Space, std::string>> create_tab_worktree(async::Runtime& runtime,
                                                                       fs::path repository,
                                                                       std::string requested,
                                                                       calls::BackgroundReporter report,
                                                                       WorktreeTimes times) {
    // From here on the sanitized name is used, not the requested text. An empty one is refused
    // before any folder is made or git is run.
    std::string branch = sanitize_branch_name(requested);
    if (branch.empty()) co_return std::unexpected(std::string("A space needs a name."));
    std::string slug = branch_slug(branch);
    auto chosen = co_await worktree_folder_for(repository, std::move(slug));
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    fs::path folder = std::move(*chosen);
    if (auto made = make_parent(folder); !made) co_return std::unexpected(std::move(made.error()));
    std::string base = co_await base_branch(repository);

    // Only an old or unknown fetch makes the caller wait, for up to fetch_limit. Each outcome,
    // failure included, goes on to pick a start point from the refs that are there.
    if (!co_await fetched_recently(repository, times.fresh_for)) {
        calls::BackgroundJobRun job(fmt::format("Fetching {} from origin", base), report);
        auto fetched = co_await fetch_base(repository, base, times.fetch_limit);
        if (fetched)
            job.done();
        else if (fetched.error().timed_out)
            job.failed(
                fmt::format("gave up after {} — starting from what is here", limit_text(times.fetch_limit)));
        else
            job.failed(std::move(fetched.error().text));
    }
    // Spawned even when the fetch above was skipped as recent, so that later calls find a newer
    // base. It is not awaited, and report is copied because the jobs below still use it.
    runtime.spawn(refresh_from_origin(repository, base, report, times.refresh_limit));

    // Must come after the awaited fetch, so that "origin/<base>" resolves to what it just brought
    // in.
    auto start = co_await start_point(repository, base);
    {
        calls::BackgroundJobRun job(fmt::format("Creating the worktree for {}", branch), report);
        std::vector<std::string> args = {"worktree",         "add",          "-b", branch,
                                         "--end-of-options", folder.string()};
        // Without a start point git falls back to the repository's HEAD.
        if (start) args.push_back(*start);
        auto added = co_await run_git(repository, std::move(args));
        if (!added) {
            // The job is told first, since the next line moves the error text away.
            job.failed(added.error());
            co_return std::unexpected(std::move(added.error()));
        }
        job.done();
    }

    if (has_worktree_include(repository)) {
        calls::BackgroundJobRun job("Copying the files .worktreeinclude lists", report);
        auto copy = [repository, folder] { (void)copy_worktree_include(repository, folder); };
        // An exception marks the job failed and goes no further: the worktree already exists by
        // now, so the caller still gets its Space.
        try {
            co_await runtime.run_blocking(std::move(copy));
            job.done();
        } catch (const std::exception& e) {
            job.failed(e.what());
        }
    }

    // Spawned last, after the included files are copied, and not awaited, so the caller is not
    // held up by the settling time.
    runtime.spawn(settle_index(folder));
    co_return Space{.name = branch,
                    .path = util::from_utf8_lossy(folder.native()),
                    .branch = branch,
                    .ahead = 0,
                    .primary = false,
                    .active = false};
}

asio::awaitable<std::expected<fs::path, std::string>> create_branch_worktree(fs::path repository,
                                                                             std::string branch) {
    auto valid = valid_branch_name(branch);
    if (!valid) co_return std::unexpected(std::move(valid.error()));
    // The slug comes from the sanitized name and only shapes the folder; git gets the validated
    // name below.
    std::string slug = branch_slug(sanitize_branch_name(*valid));
    // A name of punctuation alone would make the repository's own worktrees
    // folder the new worktree.
    if (slug.empty()) co_return std::unexpected(std::string("Invalid branch name."));
    auto chosen = co_await worktree_folder_for(repository, slug);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    fs::path folder = std::move(*chosen);
    if (auto made = make_parent(folder); !made) co_return std::unexpected(std::move(made.error()));
    auto branches = co_await list_branches(repository);
    if (!branches) co_return std::unexpected(std::move(branches.error()));

    std::vector<std::string> args = {"worktree", "add"};
    // A local branch is checked out as it is: "worktree add --end-of-options <folder> <name>".
    // Otherwise "-b" creates the validated name, and the caller's own text serves as the start
    // point.
    bool local = std::find(branches->local.begin(), branches->local.end(), *valid) != branches->local.end();
    if (!local) args.insert(args.end(), {"-b", *valid});
    args.insert(args.end(), {"--end-of-options", folder.string(), local ? *valid : branch});
    auto added = co_await run_git(std::move(repository), std::move(args));
    if (!added) co_return std::unexpected(std::move(added.error()));
    co_return folder;
}

// Owns its arguments because it runs detached from the call that spawned it. Failures, timeouts
// included, surface only through the job.
asio::awaitable<void> refresh_from_origin(fs::path repository, std::string base,
                                          calls::BackgroundReporter report, std::chrono::milliseconds limit) {
    calls::BackgroundJobRun job(fmt::format("Refreshing {} from origin, for the next tab", base),
                                std::move(report));
    auto fetched = co_await fetch_base(repository, base, limit);
    if (fetched)
        job.done();
    else if (fetched.error().timed_out)
        job.failed("timed out after " + limit_text(limit));
    else
        job.failed(std::move(fetched.error().text));
}

}  // namespace trelvin::git
