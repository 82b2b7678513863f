#include "workspace/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "error/try.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"

namespace trelvin::workspace {
namespace {

// A large text's pages come two megabytes at a time: faulting in a 50 MB
// note page by page took longer than reading it.
void advise_huge_pages(std::string& text) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (text.capacity() < 2 * kHuge) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(text.data()) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

std::atomic<std::uint64_t> g_temp_counter{0};

CoreError errno_error(int e) { return CoreError::io_errno(e); }

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Splits "a/b/c" into ("a/b", "c"); "c" into ("", "c").
std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
    auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

bool is_git_name(std::string_view name) {
    return name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
           (name[3] | 0x20) == 't';
}

bool has_git_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (is_git_name(path.substr(start, slash - start))) return true;
        start = slash + 1;
    }
    return false;
}

// Where an open descriptor is, as the kernel names it.
std::optional<std::string> fd_path(int fd) {
    char buf[PATH_MAX + 1];
    std::string link = fmt::format("/proc/self/fd/{}", fd);
    ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool under(std::string_view path, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
    if (error || real.empty()) return false;
    std::string_view top = real.native();
    return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

// What the person's account runs later is written by the person alone.
bool in_startup_place(std::string_view path) {
    for (const std::filesystem::path& place : paths::startup_places())
        if (under(path, place)) return true;
    return false;
}

// The tabs' worktrees live in the app's data folder, <data>/worktrees/
// <repository>/<name>, yet they are the agents' working copies, not the
// app's state.
bool in_app_worktree(std::string_view path) {
    std::error_code error;
    const std::filesystem::path top =
        std::filesystem::weakly_canonical(paths::data_dir() / "worktrees", error);
    if (error || top.empty() || !under(path, top)) return false;
    std::string_view rest = path.substr(std::min(path.size(), top.native().size() + 1));
    const std::size_t slash = rest.find('/');
    return slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size();
}

// git runs programs that its configuration and hooks name, and agents'
// git commands may run unasked: nothing beneath a .git folder is written.
// The app's own configuration and data steer it and every agent it starts:
// nothing beneath them is written either, wherever the folder is, but for
// the worktrees kept there.
Result<void> refuse_protected_place(int root, int fd) {
    auto root_path = fd_path(root);
    auto path = fd_path(fd);
    if (!root_path || !path) return std::unexpected(errno_error(EACCES));
    if (under(*path, paths::config_dir()) || (under(*path, paths::data_dir()) && !in_app_worktree(*path)))
        return std::unexpected(CoreError::config(std::string(kOwnFolderText)));
    if (in_startup_place(*path)) return std::unexpected(CoreError::config(std::string(kStartupText)));
    std::string_view rest = *path;
    if (rest.starts_with(*root_path)) rest.remove_prefix(root_path->size());
    if (has_git_component(rest)) return std::unexpected(CoreError::config(std::string(kGitFolderText)));
    return {};
}

// A file the person made read-only, or one whose other names live elsewhere
// (a hard link), is not written.
Result<void> refuse_protected(const struct stat& st) {
    if (!(st.st_mode & S_IWUSR)) return std::unexpected(errno_error(EACCES));
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return std::unexpected(errno_error(EMLINK));
    return {};
}

// Writes through an existing link: its target is opened beneath `dir`,
// without blocking, so that a FIFO there is refused at once instead of
// holding the thread until a reader comes.
Result<void> write_in_place(int dir, std::string_view rel, std::string_view bytes) {
    auto opened = open_beneath(dir, rel, O_WRONLY | O_NONBLOCK);
    // A FIFO without a reader.
    if (!opened && error_number(opened.error()) == ENXIO) return std::unexpected(errno_error(EINVAL));
    UniqueFd fd = TRY(std::move(opened));
    TRY_VOID(refuse_protected_place(dir, fd.get()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(errno_error(EINVAL));
    TRY_VOID(refuse_protected(st));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(errno_error(errno));
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(errno_error(errno));
    if (st.st_mode & 06000) ::fchmod(fd.get(), st.st_mode & 01777);
    TRY_VOID(write_all(fd.get(), bytes));
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_error(errno));
    return {};
}

}  // namespace

Result<UniqueFd> open_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno));
    return UniqueFd(fd);
}

Result<UniqueFd> open_beneath(int dir, std::string_view rel, int flags, mode_t mode, Links links) {
    std::string path = rel.empty() ? std::string(".") : std::string(rel);
    struct open_how how {};
    how.flags =
        static_cast<std::uint64_t>(flags | O_CLOEXEC | (links == Links::NoFollowLast ? O_NOFOLLOW : 0));
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    if (flags & (O_CREAT | O_TMPFILE)) how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::None ? RESOLVE_NO_SYMLINKS : 0);
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(errno_error(errno));
    }
}

int error_number(const CoreError& error) {
    return error.kind() == CoreError::Kind::Io ? error.io_error().errnum : 0;
}

Result<UniqueFd> make_folders_beneath(int dir, std::string_view rel_dir, Links links) {
    std::string walked;
    UniqueFd current = TRY(open_beneath(dir, "", O_PATH | O_DIRECTORY, 0, links));
    std::size_t start = 0;
    while (start <= rel_dir.size()) {
        std::size_t end = rel_dir.find('/', start);
        if (end == std::string_view::npos) end = rel_dir.size();
        std::string_view name = rel_dir.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        std::string next = walked.empty() ? std::string(name) : walked + "/" + std::string(name);
        auto opened = open_beneath(dir, next, O_PATH | O_DIRECTORY, 0, links);
        if (!opened && error_number(opened.error()) == ENOENT) {
            std::string name_z(name);
            if (::mkdirat(current.get(), name_z.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(errno_error(errno));
            opened = open_beneath(dir, next, O_PATH | O_DIRECTORY, 0, links);
        }
        current = TRY(std::move(opened));
        walked = std::move(next);
    }
    return current;
}

Result<std::string> read_beneath(int dir, std::string_view rel, std::size_t spare_divisor) {
    // Non-blocking, so that a FIFO or a device cannot hold the thread before
    // it is refused.
    UniqueFd fd = TRY(open_beneath(dir, rel, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(errno_error(EINVAL));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return std::unexpected(errno_error(EFBIG));
    // The file is read straight into the text, which is not cleared first:
    // one copy, from the page cache. A file that grows while it is read
    // takes a chunk more at a time, up to one byte past the cap, refused.
    std::string out;
    const auto file_size = static_cast<std::size_t>(st.st_size);
    out.reserve(file_size + 1 + (spare_divisor != 0 ? file_size / spare_divisor + 64 : 0));
    advise_huge_pages(out);
    std::size_t size = 0;
    for (;;) {
        if (size == out.capacity())
            out.reserve(size + std::min<std::size_t>(1 << 20, kMaxReadBytes + 1 - size));
        ssize_t n = 0;
        int failure = 0;
        out.resize_and_overwrite(out.capacity(), [&](char* p, std::size_t total) {
            n = ::read(fd.get(), p + size, total - size);
            if (n < 0) failure = errno;
            return size + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (failure == EINTR) continue;
            return std::unexpected(errno_error(failure));
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > kMaxReadBytes) return std::unexpected(errno_error(EFBIG));
    }
    return out;
}

Result<void> write_beneath(int dir, std::string_view rel, std::string_view bytes) {
    auto [parent_rel, name] = split_last(rel);
    if (name.empty() || name == "." || name == "..") return std::unexpected(errno_error(EISDIR));
    if (has_git_component(rel)) return std::unexpected(CoreError::config(std::string(kGitFolderText)));
    // Refused before any folder of the way is made.
    if (auto top = fd_path(dir); top && in_startup_place(*top + "/" + std::string(rel)))
        return std::unexpected(CoreError::config(std::string(kStartupText)));
    UniqueFd parent = TRY(make_folders_beneath(dir, parent_rel));
    TRY_VOID(refuse_protected_place(dir, parent.get()));
    if (auto folder = fd_path(parent.get()); !folder || in_startup_place(*folder + "/" + std::string(name)))
        return std::unexpected(folder ? CoreError::config(std::string(kStartupText)) : errno_error(EACCES));
    std::string name_z(name);

    struct stat st {};
    bool exists = ::fstatat(parent.get(), name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(errno_error(errno));
    if (exists && S_ISLNK(st.st_mode)) return write_in_place(dir, rel, bytes);
    if (exists && !S_ISREG(st.st_mode))
        return std::unexpected(errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    if (exists && !(st.st_mode & S_IWUSR)) return std::unexpected(errno_error(EACCES));
    util::remove_dead_temporaries(parent.get(), name.substr(0, 200));

    // A temporary sibling of our own, so a crash leaves the old file or the new one.
    std::string temp;
    UniqueFd out;
    for (int attempt = 0; attempt < 64 && !out; ++attempt) {
        temp = fmt::format(".{}.tmp{}.{}", name.substr(0, 200), ::getpid(), g_temp_counter.fetch_add(1));
        // An existing file's copy stays private until it has its final mode.
        int fd = ::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          exists ? 0600 : 0666);
        if (fd >= 0) {
            out.reset(fd);
        } else if (errno != EEXIST) {
            return std::unexpected(errno_error(errno));
        }
    }
    if (!out) return std::unexpected(errno_error(EEXIST));

    auto finish = [&]() -> Result<void> {
        TRY_VOID(write_all(out.get(), bytes));
        // Set-user and set-group bits never carry over to new content.
        if (exists && ::fchmod(out.get(), st.st_mode & 01777) != 0)
            return std::unexpected(errno_error(errno));
        if (::fsync(out.get()) != 0) return std::unexpected(errno_error(errno));
        int fd = out.release();
        if (::close(fd) != 0) return std::unexpected(errno_error(errno));
        if (::renameat(parent.get(), temp.c_str(), parent.get(), name_z.c_str()) != 0)
            return std::unexpected(errno_error(errno));
        return {};
    };
    auto done = finish();
    if (!done) {
        ::unlinkat(parent.get(), temp.c_str(), 0);
        return done;
    }
    // The rename reaches the disk with the folder.
    UniqueFd sync_dir = TRY(open_beneath(parent.get(), "", O_RDONLY | O_DIRECTORY));
    ::fsync(sync_dir.get());
    return {};
}

}  // namespace trelvin::workspace
