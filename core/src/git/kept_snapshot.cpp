#include "git/kept_snapshot.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/mutex.hpp"
#include "error/try.hpp"
#include "git/checkpoint_tree.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// A path's stat data: all git's index compares, and more.
struct Stamp {
    bool present = false;
    bool folder = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return Stamp{.present = true,
                 .folder = S_ISDIR(st.st_mode),
                 .dev = st.st_dev,
                 .ino = st.st_ino,
                 .mode = st.st_mode,
                 .size = st.st_size,
                 .mtime_ns = nanoseconds(st.st_mtim),
                 .ctime_ns = nanoseconds(st.st_ctim)};
}

// What one status walk named against the kept index, with each path's
// stat data read after it.
struct Changes {
    std::vector<std::string> paths;  // relative to the top, in status's order
    std::vector<Stamp> stamps;       // one for each path
    std::int64_t read_at_ns = 0;     // the wall clock before the first stamp
};

// Whether the content staged after `c` was read is what the stamps say: no
// stamp so close to its reading that a change within the same clock tick
// could leave it as it was. A folder (a nested repository, a submodule)
// says nothing of what its commit is.
bool settled(const Changes& c) {
    const std::int64_t before = c.read_at_ns - std::chrono::nanoseconds(kStampSettle).count();
    for (const Stamp& s : c.stamps)
        if (s.folder || (s.present && (s.mtime_ns >= before || s.ctime_ns >= before))) return false;
    return true;
}

// Of "status --porcelain -z" entries ("XY path"), the paths whose work tree
// differs from the index: a second letter other than a space (changed,
// deleted, unmerged, untracked). None when an entry does not read as one.
std::optional<std::vector<std::string>> work_tree_changes(std::string_view out) {
    std::vector<std::string> paths;
    bool source_next = false;
    while (!out.empty()) {
        const std::size_t end = out.find('\0');
        const std::string_view entry = out.substr(0, end);
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        if (source_next) {
            source_next = false;
            continue;
        }
        // A header line, should the configuration ask for one.
        if (entry.starts_with('#')) continue;
        if (entry.size() < 4 || entry[2] != ' ') return std::nullopt;
        // A rename or copy names its source next; the walk asks for neither.
        source_next = entry[0] == 'R' || entry[0] == 'C';
        if (entry[1] == ' ') continue;
        std::string_view path = entry.substr(3);
        // A nested repository is named as a folder.
        while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
        paths.emplace_back(path);
    }
    return paths;
}

// One repository's kept state.
struct Kept {
    async::Mutex lock;  // one snapshot of the repository at a time
    // Under `lock`:
    std::unique_ptr<PrivateIndex> index;  // the seeded index, its untracked cache in it
    Stamp seeded_from;                    // the repository's index when copied
    std::optional<Changes> changes;       // what `tree` was staged from
    std::string tree;
    std::chrono::steady_clock::time_point written{};

    void reset() {
        index.reset();
        changes.reset();
        tree.clear();
    }
};

class KeptRepositories {
public:
    std::shared_ptr<Kept> get(const std::string& key) {
        std::lock_guard hold(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->first != key) continue;
            kept_.splice(kept_.begin(), kept_, it);
            return kept_.front().second;
        }
        kept_.emplace_front(key, std::make_shared<Kept>());
        // A snapshot still running keeps its own share.
        if (kept_.size() > kKeptRepositories) kept_.pop_back();
        return kept_.front().second;
    }

    void forget() {
        std::lock_guard hold(mutex_);
        kept_.clear();
    }

private:
    std::mutex mutex_;                                               // taken alone, never across a wait
    std::list<std::pair<std::string, std::shared_ptr<Kept>>> kept_;  // most recent first
};

// Destroyed at exit, and the kept index files with it.
KeptRepositories& kept_repositories() {
    static KeptRepositories kept;
    return kept;
}

bool reusable(const Kept& kept, const Changes& now) {
    if (kept.tree.empty() || !kept.changes) return false;
    if (std::chrono::steady_clock::now() - kept.written > kKeptTreeMaxAge) return false;
    const Changes& then = *kept.changes;
    return then.paths == now.paths && then.stamps == now.stamps && settled(then);
}

// A descriptor reading `paths` NUL-separated, from memory; -1 on failure.
util::UniqueFd path_list(const std::vector<std::string>& paths) {
    util::UniqueFd fd(::memfd_create("trelvin-paths", MFD_CLOEXEC));
    if (!fd) return fd;
    std::string text;
    for (const std::string& path : paths) {
        text += path;
        text.push_back('\0');
    }
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t w = ::write(fd.get(), rest.data(), rest.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return util::UniqueFd();
        rest.remove_prefix(static_cast<std::size_t>(w));
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return util::UniqueFd();
    return fd;
}

// Arguments and calls are named before each co_await: g++ 12 destroys a
// temporary inside a co_await expression twice.
asio::awaitable<GitResult> snapshot_with(async::Runtime& runtime, const OwnRepository& own, Kept& kept) {
    const fs::path own_index = own.git_dir / "index";
    const Stamp own_now = stamp_of(own_index);
    if (!kept.index || own_now != kept.seeded_from) {
        kept.reset();
        auto index = std::make_unique<PrivateIndex>();
        auto copy = [own_index, to = index->path(), present = own_now.present] {
            return !present || copy_index_file(own_index, to);
        };
        if (!co_await runtime.run_blocking(std::move(copy)))
            co_return std::unexpected(std::string("git: could not copy the repository's index"));
        kept.index = std::move(index);
        kept.seeded_from = own_now;
    }

    // -uall names each untracked file, so each has a stamp; the untracked
    // cache serves that form only when the configuration names it too.
    GitCall status{.folder = own.top, .index_file = kept.index->path()};
    status.args = {"-c",
                   "core.untrackedCache=true",
                   "-c",
                   "status.showUntrackedFiles=all",
                   "status",
                   "--porcelain=v1",
                   "-z",
                   "--no-renames",
                   "--untracked-files=all",
                   "--ignore-submodules=dirty"};
    // The index is ours alone: status writes back its refreshed entries and
    // the untracked cache, which is what makes the next walk cheap.
    status.env.push_back({"GIT_OPTIONAL_LOCKS", "1"});
    auto listed_or = co_await git_raw(std::move(status));
    auto listed = CO_TRY(std::move(listed_or));
    if (!listed.success) co_return std::unexpected(std::move(listed.err));
    auto paths = work_tree_changes(listed.out);
    if (!paths) co_return std::unexpected(std::string("git: the status listing did not read"));

    auto stamp = [top = own.top, paths = std::move(*paths)]() mutable {
        Changes c;
        struct timespec t {};
        ::clock_gettime(CLOCK_REALTIME, &t);
        c.read_at_ns = nanoseconds(t);
        c.stamps.reserve(paths.size());
        for (const std::string& path : paths) c.stamps.push_back(stamp_of(top / path));
        c.paths = std::move(paths);
        return c;
    };
    Changes now = co_await runtime.run_blocking(std::move(stamp));
    if (reusable(kept, now)) co_return kept.tree;

    // The kept index stays as the repository's was, so that status keeps
    // comparing with HEAD cheaply; the snapshot is staged in a copy.
    PrivateIndex staged;
    auto copy = [from = kept.index->path(), to = staged.path()] {
        struct stat st {};
        // Status writes no index for an empty repository: the copy starts empty too.
        if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT;
        return copy_index_file(from, to);
    };
    if (!co_await runtime.run_blocking(std::move(copy)))
        co_return std::unexpected(std::string("git: could not copy the kept index"));
    if (!now.paths.empty()) {
        util::UniqueFd list = path_list(now.paths);
        if (!list) co_return std::unexpected(std::string("git: could not list the changed files"));
        // Not "add" with the paths as pathspecs: matching each against every
        // entry takes seconds for a thousand of them.
        GitCall update{.folder = own.top, .index_file = staged.path()};
        update.args = {"update-index", "--add", "--remove", "--replace", "-z", "--stdin"};
        update.stdin_fd = list.get();
        auto updated = co_await git_call(std::move(update));
        if (!updated) co_return std::unexpected(std::move(updated.error().text));
    }
    std::vector<std::string> write_args = {"write-tree"};
    auto written = co_await run_git_with_index_file(own.top, staged.path(), std::move(write_args));
    std::string tree = CO_TRY(std::move(written));
    kept.changes = std::move(now);
    kept.tree = tree;
    kept.written = std::chrono::steady_clock::now();
    co_return tree;
}

}  // namespace

asio::awaitable<GitResult> kept_snapshot_tree(async::Runtime& runtime, fs::path folder) {
    auto own_or = co_await own_repository_of(folder);
    if (!own_or) co_return std::unexpected(std::move(own_or.error()));
    const OwnRepository own = std::move(*own_or);
    const std::shared_ptr<Kept> kept =
        kept_repositories().get(own.git_dir.string() + '\n' + own.top.string());
    auto guard = co_await kept->lock.lock();
    auto tree = co_await snapshot_with(runtime, own, *kept);
    if (tree) co_return tree;
    // The next look starts afresh; this one takes the long way.
    std::fprintf(stderr, "warning: staging only the changed files failed, so all are staged: %s\n",
                 tree.error().c_str());
    kept->reset();
    guard.unlock();
    co_return co_await snapshot_tree(std::move(folder));
}

void forget_kept_snapshots() { kept_repositories().forget(); }

}  // namespace trelvin::git
