#include "git/checkpoint_tree.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

#include "error/try.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> index_counter{1};

// Streams a regular file into a new file of our own (0600, made exclusively);
// anything else in the source's place (a FIFO, a device) is refused without
// blocking.
bool copy_regular(const fs::path& from, const fs::path& to) {
    util::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    util::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return false;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            // The copy keeps the index's own time: git trusts an entry whose
            // file looks unchanged only when the file is older than the index,
            // and a copy made later would hide a same-size edit of that second.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            return ::futimens(out.get(), times) == 0;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                out.reset();
                ::unlink(to.c_str());
                return false;
            }
            done += w;
        }
    }
    out.reset();
    ::unlink(to.c_str());
    return false;
}

std::string real_or_given(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path.string() : real.string();
}

// Whether the repository git found for `folder` is the folder's own: its
// top folder holds the folder and a .git folder that is the git folder, or
// a .git file naming a linked worktree's folder that names it back, or a
// store whose core.worktree made that top. A .git file or link pointing at
// another repository's store would have snapshots written there.
asio::awaitable<bool> own_repository(const fs::path& folder, const fs::path& top, const fs::path& git_dir) {
    if (!workspace::folder_within(folder, top)) co_return false;
    const fs::path dot_git = top / ".git";
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0) co_return false;
    if (S_ISDIR(st.st_mode)) co_return real_or_given(dot_git) == real_or_given(git_dir);
    if (!S_ISREG(st.st_mode)) co_return false;
    if (auto back = util::read_regular_file(git_dir / "gitdir", 4096))
        co_return real_or_given(fs::path(std::string(util::trim(*back)))) == real_or_given(dot_git);
    std::vector<std::string> args = {"config", "--file", (git_dir / "config").string(), "core.worktree"};
    auto named = co_await run_git(top, std::move(args));
    co_return named && !named->empty();
}

// The NUL-separated, non-empty fields of `text`.
std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> fields;
    while (!text.empty()) {
        const auto end = text.find('\0');
        if (end != 0) fields.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

// Files of our own beside a private index, removed with it.
class ScratchFiles {
public:
    explicit ScratchFiles(const fs::path& index)
        : remove_(index.string() + ".rm"), add_(index.string() + ".add") {}
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;
    ~ScratchFiles() {
        ::unlink(remove_.c_str());
        ::unlink(add_.c_str());
    }
    // The paths the index holds, NUL-separated, for update-index to read.
    const fs::path& remove() const { return remove_; }
    // The same paths as exclusions, for a call that reads pathspec magic.
    const fs::path& add() const { return add_; }

private:
    fs::path remove_;
    fs::path add_;
};

bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t w = ::write(fd, text.data(), text.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

bool write_new(const fs::path& path, std::string_view text) {
    util::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    return out.get() >= 0 && write_whole(out.get(), text);
}

// A file in memory holding `text`, read from its start; -1 when it cannot be made.
util::UniqueFd text_in_memory(std::string_view text) {
    util::UniqueFd fd(::memfd_create("trelvin-commit-message", MFD_CLOEXEC));
    if (fd.get() < 0 || !write_whole(fd.get(), text) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return util::UniqueFd(-1);
    return fd;
}

struct LargeFile {
    std::string path;
    bool in_index = false;
    bool operator<(const LargeFile& other) const { return path < other.path; }
};

// Of the entries of "ls-files -z -t" below `top` (a tag, a space, the
// path), the regular files larger than `max_bytes`; each is looked at with
// lstat only.
std::vector<LargeFile> files_over(const fs::path& top, std::string_view listed, std::uint64_t max_bytes) {
    std::vector<LargeFile> over;
    std::string_view previous;
    while (!listed.empty()) {
        const auto end = listed.find('\0');
        const std::string_view entry = listed.substr(0, end);
        listed.remove_prefix(end == std::string_view::npos ? listed.size() : end + 1);
        if (entry.size() < 3 || entry[1] != ' ') continue;
        const std::string_view path = entry.substr(2);
        // An entry with conflict stages is listed once for each.
        if (path == previous) continue;
        previous = path;
        struct stat st {};
        const fs::path full = top / fs::path(std::string(path));
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) > max_bytes)
            over.push_back(LargeFile{.path = std::string(path), .in_index = entry[0] != '?'});
    }
    return over;
}

// Stages the whole working tree into `index` (seeded), the files over
// `max_bytes` left out unread and taken out of the index if it had them;
// gives those files' paths.
asio::awaitable<std::expected<std::vector<std::string>, std::string>> stage_within(async::Runtime& runtime,
                                                                                   const fs::path& folder,
                                                                                   const fs::path& index,
                                                                                   std::uint64_t max_bytes) {
    auto top_or = co_await repo_root(folder);
    const fs::path top = CO_TRY(std::move(top_or));
    // Listing reads the folders, never a file's content.
    GitCall list{.folder = top, .index_file = index};
    list.args = {"ls-files", "-z", "-t", "--cached", "--others", "--exclude-standard"};
    auto listed_or = co_await git_raw(std::move(list));
    auto listed = CO_TRY(std::move(listed_or));
    if (!listed.success) co_return std::unexpected(std::move(listed.err));

    ScratchFiles specs(index);
    auto look = [top, listed = std::move(listed.out), remove = specs.remove(), add = specs.add(),
                 max_bytes]() -> std::optional<std::vector<LargeFile>> {
        std::vector<LargeFile> over = files_over(top, listed, max_bytes);
        if (over.empty()) return over;
        std::sort(over.begin(), over.end());
        std::string in_index, excluded;
        for (const LargeFile& file : over) {
            if (file.in_index) {
                in_index += file.path;
                in_index.push_back('\0');
            }
            excluded += ":(top,exclude,literal)";
            excluded += file.path;
            excluded.push_back('\0');
        }
        if ((!in_index.empty() && !write_new(remove, in_index)) || !write_new(add, excluded))
            return std::nullopt;
        return over;
    };
    auto looked = co_await runtime.run_blocking(std::move(look));
    if (!looked) co_return std::unexpected(std::string("git: could not write the list of files left out"));
    std::vector<std::string> over;
    bool any_in_index = false;
    for (LargeFile& file : *looked) {
        any_in_index |= file.in_index;
        over.push_back(std::move(file.path));
    }

    std::vector<std::string> add = {"add", "-A"};
    if (any_in_index) {
        // Not "rm --cached", which reads the file.
        util::UniqueFd paths(::open(specs.remove().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (paths.get() < 0)
            co_return std::unexpected(std::string("git: could not read the list of files left out"));
        GitCall remove{.folder = top, .index_file = index};
        remove.args = {"update-index", "--force-remove", "-z", "--stdin"};
        remove.stdin_fd = paths.get();
        auto removed = co_await git_call(std::move(remove));
        if (!removed) co_return std::unexpected(std::move(removed.error().text));
    }
    if (!over.empty()) {
        add.push_back("--pathspec-from-file=" + specs.add().string());
        add.emplace_back("--pathspec-file-nul");
    }
    GitCall stage{.folder = top, .args = std::move(add), .index_file = index};
    stage.magic_pathspecs = !over.empty();
    auto staged = co_await git_call(std::move(stage));
    if (!staged) co_return std::unexpected(std::move(staged.error().text));
    co_return over;
}

}  // namespace

fs::path temp_index_path() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = tmp != nullptr ? fs::path(tmp) : fs::path("/tmp");
    return folder / fmt::format("trelvin-index-{}-{}", ::getpid(), index_counter.fetch_add(1));
}

PrivateIndex::~PrivateIndex() {
    ::unlink(path_.c_str());
    ::unlink((path_.string() + ".lock").c_str());
}

asio::awaitable<bool> seed_index(fs::path folder, fs::path index) {
    std::vector<std::string> args = {"rev-parse", "--absolute-git-dir"};
    auto git_dir = co_await run_git(std::move(folder), std::move(args));
    co_return git_dir&& copy_regular(fs::path(*git_dir) / "index", index);
}

namespace {

// The folder's git folder, refused when the folder's .git belongs to
// another repository: nothing is written there.
asio::awaitable<std::expected<fs::path, std::string>> own_git_dir(const fs::path& folder) {
    auto own_or = co_await own_repository_of(folder);
    auto own = CO_TRY(std::move(own_or));
    co_return std::move(own.git_dir);
}

}  // namespace

asio::awaitable<std::expected<OwnRepository, std::string>> own_repository_of(fs::path folder) {
    std::vector<std::string> where_args = {"rev-parse", "--show-toplevel", "--absolute-git-dir"};
    auto where = co_await run_git(folder, std::move(where_args));
    auto lines = split_lines(CO_TRY(std::move(where)));
    if (lines.size() != 2) co_return std::unexpected(std::string("Not a git repository."));
    if (!co_await own_repository(folder, lines[0], lines[1]))
        co_return std::unexpected(std::string(kForeignRepositoryText));
    co_return OwnRepository{.top = fs::path(lines[0]), .git_dir = fs::path(lines[1])};
}

bool copy_index_file(const fs::path& from, const fs::path& to) { return copy_regular(from, to); }

// Arguments are named before each co_await: g++ 12 destroys a temporary
// inside a co_await expression twice. The runner switches the filter
// drivers off for "add" and "write-tree" (racily clean entries are hashed
// again when the index is written).
asio::awaitable<GitResult> snapshot_tree(fs::path folder) {
    auto git_dir_or = co_await own_git_dir(folder);
    const fs::path git_dir = CO_TRY(std::move(git_dir_or));
    PrivateIndex index;
    copy_regular(git_dir / "index", index.path());
    std::vector<std::string> add_args = {"add", "-A"};
    auto added = co_await run_git_with_index_file(folder, index.path(), std::move(add_args));
    CO_TRY_VOID(std::move(added));
    std::vector<std::string> write_args = {"write-tree"};
    auto tree = co_await run_git_with_index_file(folder, index.path(), std::move(write_args));
    co_return tree;
}

asio::awaitable<std::expected<Snapshot, std::string>> snapshot_tree_within(async::Runtime& runtime,
                                                                           fs::path folder,
                                                                           std::uint64_t max_file_bytes) {
    auto git_dir_or = co_await own_git_dir(folder);
    const fs::path git_dir = CO_TRY(std::move(git_dir_or));
    PrivateIndex index;
    copy_regular(git_dir / "index", index.path());
    auto staged = co_await stage_within(runtime, folder, index.path(), max_file_bytes);
    std::vector<std::string> left_out = CO_TRY(std::move(staged));
    std::vector<std::string> write_args = {"write-tree"};
    auto tree = co_await run_git_with_index_file(folder, index.path(), std::move(write_args));
    std::string id = CO_TRY(std::move(tree));
    co_return Snapshot{.tree = std::move(id), .left_out = std::move(left_out)};
}

asio::awaitable<GitResult> commit_snapshot(fs::path folder, std::string tree, std::string message,
                                           std::string email) {
    std::vector<std::string> head_args = {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"};
    auto parent = co_await run_git(folder, std::move(head_args));
    // On standard input: one argument is capped at 128 KiB, and a long
    // prompt would make "-m" fail. "-m" ends the message with a line break,
    // so the commit stays the same as it was.
    if (!message.empty() && message.back() != '\n') message.push_back('\n');
    util::UniqueFd input = text_in_memory(message);
    if (input.get() < 0)
        co_return std::unexpected(std::string("git: could not hand over the commit message"));
    GitCall call{.folder = std::move(folder)};
    call.args = {"-c", "user.name=Trelvin", "-c", "user.email=" + email, "commit-tree", std::move(tree)};
    call.stdin_fd = input.get();
    if (parent && !parent->empty()) {
        call.args.emplace_back("-p");
        call.args.push_back(std::move(*parent));
    }
    // The identity variables outrank the config, so a person's own
    // GIT_AUTHOR_NAME and the like are replaced for this commit.
    for (const char* who : {"AUTHOR", "COMMITTER"}) {
        call.env.push_back({fmt::format("GIT_{}_NAME", who), "Trelvin"});
        call.env.push_back({fmt::format("GIT_{}_EMAIL", who), email});
    }
    auto commit = co_await git_call(std::move(call));
    if (!commit) co_return std::unexpected(std::move(commit.error().text));
    co_return std::move(*commit);
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> changed_paths(fs::path folder,
                                                                                    std::string from,
                                                                                    std::string to) {
    // Kept raw: with -z a name may begin or end with white space.
    GitCall call{.folder = std::move(folder)};
    call.args.emplace_back("diff");
    for (std::string_view a : kNoDiffPrograms) call.args.emplace_back(a);
    for (const char* a : {"--name-only", "-z", "--no-renames"}) call.args.emplace_back(a);
    call.args.push_back(std::move(from));
    call.args.push_back(std::move(to));
    auto ran = co_await git_raw(std::move(call));
    auto out = CO_TRY(std::move(ran));
    if (!out.success) co_return std::unexpected(std::move(out.err));
    co_return split_nul(out.out);
}

asio::awaitable<std::expected<void, std::string>> restore_tree(async::Runtime& runtime, fs::path folder,
                                                               std::string commit,
                                                               std::uint64_t max_file_bytes) {
    PrivateIndex index;
    co_await seed_index(folder, index.path());
    // The private index first learns the working tree as it is, so that the
    // reset below knows which files are already right and which to remove;
    // a file it does not hold is not removed.
    auto staged = co_await stage_within(runtime, folder, index.path(), max_file_bytes);
    CO_TRY_VOID(std::move(staged));
    std::vector<std::string> reset_args = {"read-tree", "--reset", "-u", std::move(commit)};
    auto reset = co_await run_git_with_index_file(folder, index.path(), std::move(reset_args));
    CO_TRY_VOID(std::move(reset));
    co_return std::expected<void, std::string>{};
}

}  // namespace trelvin::git
