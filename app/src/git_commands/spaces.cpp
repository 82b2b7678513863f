/*
 * Lists, creates, selects and probes working copies of a repository, and turns the results into
 * JSON for the front-end. spaces and create_space start from the active tab's folder, select_space
 * points the workspace at a given one, and space_status takes any list of paths. For that list a
 * bounded set of probes shares one work queue; each probe calls space_folder_status, which runs
 * one `git rev-parse` and then two counts side by side. A git command that fails there yields no
 * branch or a zero, not an error.
 */
#include "git_commands/spaces.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "files/folder.hpp"
#include "git/create_worktree.hpp"
#include "git/runner.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

json::ordered_json write_space_json(const git::Space& space) {
    json::ordered_json out = json::ordered_json::object();
    out["name"] = space.name;
    out["path"] = space.path;
    out["branch"] = space.branch;
    out["ahead"] = space.ahead;
    out["primary"] = space.primary;
    out["active"] = space.active;
    return out;
}

json::ordered_json space_status_json(const SpaceStatus& status) {
    json::ordered_json out = json::ordered_json::object();
    out["path"] = status.path;
    out["branch"] = json::or_null(status.branch);
    out["ahead"] = status.ahead;
    out["dirty"] = status.dirty;
    out["linked"] = status.linked;
    return out;
}

std::uint32_t parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so value is below 2^32 before each multiplication and the
        // 64-bit sum cannot wrap: 4294967295 passes, 4294967296 gives 0.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

namespace {

// The line of `text` at `index` without one trailing carriage return; empty
// when there is none.
std::string_view line_at(std::string_view text, std::size_t index) {
    // For the two lines main and /r/.git, index 1 drops the first line with its newline and
    // returns /r/.git; index 2 finds no further newline and returns empty.
    for (std::size_t i = 0;; ++i) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (i == index) return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
}

// The folder is taken by value so that the coroutine's frame owns it while git runs. Porcelain
// status prints one line per path, so the line count is the answer; a failed git counts as 0.
asio::awaitable<std::uint32_t> dirty_count(std::string folder) {
    std::vector<std::string> args = {"status", "--porcelain", "--untracked-files=normal"};
    auto listed = co_await git::run_git(std::move(folder), std::move(args));
    if (!listed) co_return 0;
    co_return static_cast<std::uint32_t>(git::split_lines(*listed).size());
}

// Counts the commits on HEAD that its upstream lacks. A branch with no upstream makes git fail,
// which reads as 0 ahead.
asio::awaitable<std::uint32_t> ahead_count(std::string folder) {
    std::vector<std::string> args = {"rev-list", "--count", "@{u}..HEAD"};
    auto counted = co_await git::run_git(std::move(folder), std::move(args));
    co_return counted ? parse_count(*counted) : 0;
}

}  // namespace

asio::awaitable<SpaceStatus> space_folder_status(std::string path) {
    SpaceStatus status;
    status.path = path;
    // Absolute paths: in a subfolder of a main checkout git would print the
    // common folder relative and the git folder absolute, which differ.
    std::vector<std::string> args = {"rev-parse", "--path-format=absolute", "--abbrev-ref", "HEAD",
                                     "--git-dir", "--git-common-dir"};
    auto heads = co_await git::run_git(path, std::move(args));
    const std::string out = heads ? std::move(*heads) : std::string();
    const std::string_view branch = line_at(out, 0);
    const std::string_view git_dir = line_at(out, 1);
    // No first line means git failed or printed nothing, so the counts are not started and the
    // defaults go back with the path.
    if (branch.empty()) co_return status;
    status.branch = std::string(branch);
    // In a linked worktree the git folder is its own, such as /r/.git/worktrees/a, while the
    // common folder is /r/.git; in the main checkout both are /r/.git and linked stays false.
    status.linked = !git_dir.empty() && git_dir != line_at(out, 2);

    auto ex = co_await asio::this_coro::executor;
    // wait_for_all lets both counts finish, and each reports its own exception, so one that throws
    // becomes 0 without spoiling the other.
    auto [order, dirty_error, dirty, ahead_error, ahead] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, dirty_count(path), asio::deferred),
            asio::co_spawn(ex, ahead_count(path), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    status.dirty = dirty_error ? 0 : dirty;
    status.ahead = ahead_error ? 0 : ahead;
    co_return status;
}

asio::awaitable<json::ordered_json> spaces(sessions::SessionsManager& manager) {
    json::ordered_json out = json::ordered_json::array();
    auto folder = co_await files::active_tab_folder(manager);
    if (!folder) co_return out;
    for (const git::Space& space : co_await git::worktrees_of_repo(*folder, *folder))
        out.push_back(write_space_json(space));
    co_return out;
}

asio::awaitable<GitAnswer> create_space(tabs::TabServices& services, std::string name) {
    auto folder = co_await files::active_tab_folder(services.manager());
    if (!folder) co_return std::unexpected(std::string(kNoRepositoryWorkspace));
    auto made = co_await git::create_tab_worktree(services.manager().runtime(), std::move(*folder),
                                                  std::move(name), services.background_reporter());
    if (!made) co_return std::unexpected(std::move(made.error()));
    co_return write_space_json(*made);
}

asio::awaitable<GitAnswer> select_space(sessions::SessionsManager& manager, events::EventSink& events,
                                        std::string path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) co_return std::unexpected(std::string(kWorktreeGone));
    auto set = co_await files::set_workspace_folder(manager, events, fs::path(std::move(path)));
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return json::ordered_json(nullptr);
}

asio::awaitable<json::ordered_json> space_status(std::vector<std::string> paths) {
    // A few probes pull the next folder until none is left; each result
    // keeps its folder's place.
    struct Shared {
        std::vector<std::string> paths;
        std::vector<std::optional<SpaceStatus>> results;
        std::atomic<std::size_t> next{0};
    };
    auto shared = std::make_shared<Shared>();
    // Sized before paths is moved away, with one slot per path, and not resized while probes run,
    // so each probe writes to slots of its own.
    shared->results.resize(paths.size());
    shared->paths = std::move(paths);
    auto probe = [](std::shared_ptr<Shared> s) -> asio::awaitable<void> {
        // next++ hands each index to exactly one probe, so a path listed twice is probed twice. A
        // probe ends on its first index past the end: 3 paths with 3 probes leave next at 6.
        for (std::size_t i = s->next++; i < s->paths.size(); i = s->next++) {
            try {
                s->results[i] = co_await space_folder_status(s->paths[i]);
            } catch (const std::exception&) {
                // Left out of the answer, as a task that ended abnormally.
            }
        }
    };
    auto ex = co_await asio::this_coro::executor;
    using Probe = decltype(asio::co_spawn(ex, probe(shared), asio::deferred));
    std::vector<Probe> probes;
    // 40 paths start 16 probes, 3 paths start 3, and an empty list starts none, which skips the
    // wait below.
    for (std::size_t n = 0; n < std::min(kStatusProbes, shared->paths.size()); ++n)
        probes.push_back(asio::co_spawn(ex, probe(shared), asio::deferred));
    if (!probes.empty())
        (void)co_await asio::experimental::make_parallel_group(std::move(probes))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

    json::ordered_json out = json::ordered_json::array();
    // Slots are walked by index, so the answer keeps the order of the paths however the probes
    // finished.
    for (const auto& result : shared->results)
        if (result) out.push_back(space_status_json(*result));
    co_return out;
}

}  // namespace trelvin::app::git_commands
