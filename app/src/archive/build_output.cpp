/*
 * Finds cargo `target` folders in worktrees two levels below a root, measures them and deletes
 * them on request. resolve_app_worktree gates find_build_output, whose real paths feed both the
 * report and the deletion. free_tab_build_output hands each folder to free_build_folder, which
 * records its identity, takes the build locks and then has remove_build_folder and remove_contents
 * delete relative to open descriptors. Nothing is remembered between calls: a report is a
 * snapshot, so freeing looks the folders up and takes the locks again.
 */
#include "archive/build_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "git/runner.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;

namespace {

constexpr std::string_view kManifest = "Cargo.toml";
constexpr std::string_view kTarget = "target";
constexpr std::string_view kTag = "CACHEDIR.TAG";
constexpr std::string_view kLock = ".cargo-lock";
// Deeper than any build writes; what lies below is left and counted as left.
constexpr int kMaxRemoveDepth = 256;

// The names of the path; "" pieces (a trailing "/") dropped.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path)
        if (!part.empty()) out.push_back(part.string());
    return out;
}

// Needed beside the name comparison in resolve_app_worktree: with root "/w", the folder "/w/a/.."
// loses its last two names and matches the root, yet it leads back to "/w".
bool plain_components(const fs::path& path) {
    for (const fs::path& part : path) {
        const std::string name = part.string();
        if (name.empty() || (name == "/" && part == *path.begin())) continue;
        if (name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    }
    return true;
}

bool lstat_is(const fs::path& path, mode_t type) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

std::string name_of(const fs::path& path) { return util::from_utf8_lossy(path.filename().string()); }

bool tagged(const fs::path& tag) {
    if (!lstat_is(tag, S_IFREG)) return false;
    // The name may have changed since the lstat: O_NOFOLLOW fails on a link, and O_NONBLOCK keeps
    // a FIFO put there from hanging the open.
    util::UniqueFd fd(::open(tag.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    char head[kCacheDirSignature.size()];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof head && std::string_view(head, got) == kCacheDirSignature;
}

// -z ends each name with a NUL and turns off git's quoting, so names with newlines or non-ASCII
// bytes arrive as they are.
std::vector<std::string> ls_files(std::string pathspec) {
    return {"ls-files", "-z", "--", std::move(pathspec)};
}

// Names of a folder's entries, without "." and "..".
std::vector<std::string> entry_names(DIR* dir) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// Empties the open folder through descriptors: never through a link, never
// onto another device, each subfolder checked to be what was examined.
// Adds the allocated bytes of what it removed to `removed`.
bool remove_contents(int dfd, dev_t dev, int depth, std::uint64_t& removed) {
    if (depth > kMaxRemoveDepth) return false;
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing works
    // on a duplicate and dfd stays open for the calls below.
    const int listed = ::dup(dfd);
    if (listed < 0) return false;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return false;
    }
    // All names are read before anything is removed, as POSIX leaves open what readdir shows of
    // entries changed during a scan. Closing the listing before the recursion also leaves one
    // descriptor open per level rather than two.
    const std::vector<std::string> names = entry_names(dir);
    ::closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing counts as removed. Other errors make the
            // result false, but the loop goes on with the siblings.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) {
                ok = false;  // a mount point: what is mounted stays
                continue;
            }
            // The name may lead elsewhere since the fstatat. O_NOFOLLOW refuses a link, and
            // comparing device and inode refuses another folder moved in under the name.
            util::UniqueFd sub(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened {};
            if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
                opened.st_ino != st.st_ino) {
                ok = false;
                continue;
            }
            if (!remove_contents(sub.get(), dev, depth + 1, removed)) ok = false;
            sub.reset();
            // AT_REMOVEDIR fails on a folder that is not empty, so one entry left deep down keeps
            // each folder above it too.
            if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) == 0)
                removed += static_cast<std::uint64_t>(st.st_blocks) * 512;
            else
                ok = false;
        } else if (::unlinkat(dfd, name.c_str(), 0) == 0) {
            // st_blocks counts units of 512 bytes whatever the file system's own block size: 8
            // blocks add 4096 bytes.
            removed += static_cast<std::uint64_t>(st.st_blocks) * 512;
        } else if (errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

// The folder's parent opened component by component without following a
// link, so nothing between the root and the folder can be swapped in.
util::UniqueFd open_parent(const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    if (!parent.is_absolute()) return util::UniqueFd();  // build folders are found as real paths
    util::UniqueFd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each name is opened relative to the folder before it, and the new descriptor exists before
    // the assignment closes the old one. A failed step, such as a link on the way, leaves the
    // handle empty, which is what the caller tests.
    for (const std::string& name : components(parent.relative_path())) {
        if (!at) break;
        at =
            util::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at;
}

// Removes the folder that lstat showed as `checked`, counting what went
// (the folder's own blocks aside, as disk_usage does); false when anything
// stays.
bool remove_build_folder(const fs::path& folder, const struct stat& checked, std::uint64_t& removed) {
    util::UniqueFd parent = open_parent(folder);
    if (!parent) return false;
    const std::string name = folder.filename().string();
    // unlinkat without AT_REMOVEDIR takes away the name itself, so a link goes and its target
    // stays; nothing is added to `removed`.
    if (!S_ISDIR(checked.st_mode)) return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
    // The name may have changed since the lstat in free_build_folder; unless device and inode
    // match `checked`, nothing is deleted.
    util::UniqueFd top(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!top || ::fstat(top.get(), &opened) != 0 || opened.st_dev != checked.st_dev ||
        opened.st_ino != checked.st_ino)
        return false;
    const bool emptied = remove_contents(top.get(), opened.st_dev, 0, removed);
    top.reset();
    // Checked again at the name: a folder put there meanwhile is not ours.
    struct stat now {};
    if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != checked.st_dev || now.st_ino != checked.st_ino)
        return false;
    return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 && emptied;
}

}  // namespace

std::string not_app_worktree(const fs::path& folder) {
    return fmt::format("{} is not a worktree Trelvin made.", folder.string());
}

// Checks the path by its text, then as resolved. With root "/w/trees", the folder
// "/w/trees/repo/tab" splits into five names, and dropping two leaves the root's three. The
// resolved path must again sit two levels below the resolved root, which fails when repo or tab is
// a link leading elsewhere.
std::expected<fs::path, std::string> resolve_app_worktree(const fs::path& root, const fs::path& folder) {
    const auto refused = [&] { return std::unexpected(not_app_worktree(folder)); };
    auto names = components(folder);
    if (names.size() < 3) return refused();
    names.resize(names.size() - 2);
    if (names != components(root) || !plain_components(folder)) return refused();
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return refused();
    const fs::path real_root = fs::canonical(root, ec);
    if (ec || real.parent_path().parent_path() != real_root) return refused();
    // Git gives a linked worktree a `.git` file that points to its repository, while a main
    // checkout has a `.git` folder and is refused here.
    if (!lstat_is(real / ".git", S_IFREG)) return refused();
    return real;
}

asio::awaitable<std::optional<std::string>> git_ok(fs::path folder, std::vector<std::string> args,
                                                   bool magic_pathspecs) {
    git::GitCall call{.folder = std::move(folder), .args = std::move(args)};
    call.magic_pathspecs = magic_pathspecs;
    auto out = co_await git::git_call(std::move(call));
    if (!out) co_return std::nullopt;
    co_return std::move(*out);
}

asio::awaitable<std::expected<std::vector<fs::path>, std::string>> find_build_output(fs::path root,
                                                                                     fs::path worktree) {
    auto resolved = resolve_app_worktree(root, worktree);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const fs::path w = std::move(*resolved);
    // The empty path stands for the worktree's top: "" / "target" is "target". Being there from
    // the start, it is looked at even when git fails or lists no manifest.
    std::vector<fs::path> dirs{fs::path()};
    // The one pattern is the system's own; candidates below go literal.
    std::vector<std::string> manifests = ls_files("*Cargo.toml");
    if (auto listed = co_await git_ok(w, std::move(manifests), true)) {
        std::string_view rest = *listed;
        while (!rest.empty()) {
            const auto end = rest.find('\0');
            const fs::path piece(std::string(rest.substr(0, end)));
            // A last piece without a NUL ends the text. Without the npos case, end + 1 would wrap
            // to 0, nothing would be taken off and the loop would not finish.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            // The pattern also matches names such as "a/MyCargo.toml", so the file name is
            // compared whole. A manifest at the top has no parent path and is skipped, as the top
            // is already in `dirs`.
            if (piece.filename() != kManifest || !piece.has_parent_path()) continue;
            const fs::path parent = piece.parent_path();
            if (std::find(dirs.begin(), dirs.end(), parent) == dirs.end()) dirs.push_back(parent);
        }
    }
    std::vector<fs::path> found;
    for (const fs::path& d : dirs) {
        const fs::path candidate = d / kTarget;
        const fs::path full = w / candidate;
        if (!lstat_is(full, S_IFDIR)) continue;
        std::error_code ec;
        // w is already real, so the two paths differ when a link lies between the worktree and
        // `target`, for instance a crate folder that is a link.
        if (fs::canonical(full, ec) != full || ec) continue;
        if (!tagged(full / kTag)) continue;
        // The prefix turns off wildcards, so a folder whose name holds "*" or "[" is asked about
        // by that name and nothing else.
        std::vector<std::string> literal = ls_files(":(literal)" + candidate.string());
        auto tracked = co_await git_ok(w, std::move(literal), true);
        // One tracked file below the folder rules it out. When git fails the answer is unknown,
        // and the folder is left alone too.
        if (!tracked || !tracked->empty()) continue;
        found.push_back(full);
    }
    co_return found;
}

std::vector<fs::path> sorted_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// Walks with its own stack of paths, so deep nesting does not use up the call stack. Folders that
// cannot be opened and entries that vanish are skipped, so the sum can be lower than what is
// there.
std::uint64_t disk_usage(const fs::path& folder) {
    std::uint64_t total = 0;
    std::vector<std::string> stack{folder.string()};
    while (!stack.empty()) {
        const std::string at = std::move(stack.back());
        stack.pop_back();
        const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
            if (S_ISDIR(st.st_mode)) stack.push_back(at + "/" + e->d_name);
        }
        ::closedir(dir);
    }
    return total;
}

// The first round finds locks such as debug/.cargo-lock, the second those one level further, such
// as x86_64-unknown-linux-gnu/debug/.cargo-lock. An empty vector means no lock file was found and
// is a success, unlike nullopt; a folder that cannot be listed is passed over.
std::optional<std::vector<util::UniqueFd>> hold_build_locks(const fs::path& folder) {
    std::vector<util::UniqueFd> held;
    std::vector<fs::path> level{folder}, next;
    for (int depth = 0; depth < 2; ++depth) {
        for (const fs::path& f : level) {
            DIR* dir = ::opendir(f.c_str());
            if (!dir) continue;
            std::vector<std::string> subfolders;
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                const bool is_dir =
                    e->d_type == DT_UNKNOWN ? lstat_is(f / name, S_IFDIR) : e->d_type == DT_DIR;
                if (is_dir) subfolders.emplace_back(name);
            }
            ::closedir(dir);
            for (const std::string& name : subfolders) {
                const fs::path lock = f / name / kLock;
                if (lstat_is(lock, S_IFREG)) {
                    util::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                    // LOCK_NB makes a held lock fail at once instead of waiting for the build to
                    // end. Returning drops `held`, which releases the locks taken so far.
                    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
                    held.push_back(std::move(fd));
                }
                if (depth == 0) next.push_back(f / name);
            }
        }
        level = std::move(next);
        next.clear();
    }
    return held;
}

bool worktree_in_use(const fs::path& worktree, const FolderSet& open) {
    std::error_code ec;
    const fs::path real = fs::canonical(worktree, ec);
    // `ec` is reused in the loop, so the outcome is saved first; for a worktree that could not be
    // resolved, only the same_folder test can match.
    const bool resolved = !ec;
    for (const fs::path& folder : open) {
        if (same_folder(folder, worktree)) return true;
        if (!resolved) continue;
        const fs::path other = fs::canonical(folder, ec);
        if (!ec && other == real) return true;
    }
    return false;
}

asio::awaitable<std::vector<BuildOutputEntry>> build_output_report(async::Runtime& runtime, fs::path root,
                                                                   FolderSet open) {
    std::vector<BuildOutputEntry> report;
    for (const fs::path& repo : sorted_entries(root)) {
        for (const fs::path& tree : sorted_entries(repo)) {
            auto folders = co_await find_build_output(root, tree);
            if (!folders || folders->empty()) continue;
            auto measure = [folders = std::move(*folders)] {
                std::pair<std::uint64_t, bool> out{0, false};
                for (const fs::path& f : folders) out.first += disk_usage(f);
                // The locks are only tried: the returned handles die with the condition, so a
                // build can start right after. free_build_folder therefore takes them again before
                // it deletes.
                for (const fs::path& f : folders)
                    if (!hold_build_locks(f)) {
                        out.second = true;
                        break;
                    }
                return out;
            };
            // Starts as in use: if the measuring job throws, the row shows 0 bytes and in use, and
            // free_unused_build_output passes it by.
            std::pair<std::uint64_t, bool> measured{0, true};
            try {
                measured = co_await runtime.run_blocking(std::move(measure));
            } catch (const std::exception&) {
            }
            report.push_back({.path = tree,
                              .repo = name_of(repo),
                              .name = name_of(tree),
                              .bytes = measured.first,
                              .in_use = measured.second || worktree_in_use(tree, open)});
        }
    }
    co_return report;
}

asio::awaitable<std::expected<std::uint64_t, std::string>> free_tab_build_output(async::Runtime& runtime,
                                                                                 fs::path root,
                                                                                 fs::path worktree,
                                                                                 FolderSet open) {
    if (worktree_in_use(worktree, open)) co_return std::unexpected(std::string(kTabWorkingHere));
    auto folders = co_await find_build_output(root, worktree);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    std::uint64_t total = 0;
    for (fs::path& folder : *folders) {
        // One job per folder, so a throw in one leaves the others to be freed. A locked folder
        // adds 0, so a total of 0 without an error is a normal outcome.
        auto job = [folder = std::move(folder)] { return free_build_folder(folder); };
        try {
            total += co_await runtime.run_blocking(std::move(job));
        } catch (const std::exception&) {
        }
    }
    co_return total;
}

std::uint64_t free_build_folder(const fs::path& folder) {
    struct stat checked {};
    if (::lstat(folder.c_str(), &checked) != 0) return 0;
    // `locks` must stay a named variable: its handles hold the locks until the function returns,
    // also while the lock files themselves are being deleted.
    const auto locks = hold_build_locks(folder);
    if (!locks) return 0;
    // What the deletion removed is the size before minus the size left,
    // without a walk of its own before and after.
    std::uint64_t removed = 0;
    remove_build_folder(folder, checked, removed);
    return removed;
}

// name_of has already made repo and name valid UTF-8, but path goes in with its raw bytes, so it
// is the path that can make writing fail.
ordered_json build_output_json(const std::vector<BuildOutputEntry>& entries) {
    ordered_json list = ordered_json::array();
    for (const BuildOutputEntry& entry : entries)
        list.push_back(ordered_json{{"path", entry.path.string()},
                                    {"repo", entry.repo},
                                    {"name", entry.name},
                                    {"bytes", entry.bytes},
                                    {"in_use", entry.in_use}});
    return list;
}

json::WriteResult<std::string> write_build_output_list(const std::vector<BuildOutputEntry>& entries) {
    return json::write_compact(build_output_json(entries));
}

asio::awaitable<std::uint64_t> free_unused_build_output(async::Runtime& runtime,
                                                        const calls::BackgroundReporter& report,
                                                        fs::path root, FolderSet open) {
    // The job starts before the report is built, so measuring the worktrees falls inside it.
    calls::BackgroundJobRun job(std::string(kFreeingBuildOutput), report);
    std::uint64_t total = 0;
    for (const BuildOutputEntry& row : co_await build_output_report(runtime, root, open)) {
        if (row.in_use) continue;
        // A refusal (a tab opened it meanwhile) adds nothing and goes unreported.
        if (auto freed = co_await free_tab_build_output(runtime, root, row.path, open)) total += *freed;
    }
    job.done();
    co_return total;
}

asio::awaitable<void> free_closed_tab_build_output(async::Runtime& runtime, calls::BackgroundReporter report,
                                                   fs::path root, fs::path worktree, FolderSet open) {
    // Looked up before the job is created, so closing a tab without build output announces
    // nothing. free_tab_build_output does its own lookup, hence root and worktree are copied here
    // and moved only below.
    auto folders = co_await find_build_output(root, worktree);
    if (!folders || folders->empty()) co_return;
    calls::BackgroundJobRun job(std::string(kFreeingClosedTab), std::move(report));
    auto freed =
        co_await free_tab_build_output(runtime, std::move(root), std::move(worktree), std::move(open));
    if (freed)
        job.done();
    else
        job.failed(std::move(freed.error()));
}

}  // namespace trelvin::app::archive
