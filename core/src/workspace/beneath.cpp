#include "workspace/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>

#include "error/try.hpp"

namespace trelvin::workspace {
namespace {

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

// Writes through an existing link: its target is opened beneath `dir`.
Result<void> write_in_place(int dir, std::string_view rel, std::string_view bytes) {
    UniqueFd fd = TRY(open_beneath(dir, rel, O_WRONLY | O_TRUNC));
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

Result<std::string> read_beneath(int dir, std::string_view rel) {
    UniqueFd fd = TRY(open_beneath(dir, rel, O_RDONLY));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_error(EISDIR));
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<void> write_beneath(int dir, std::string_view rel, std::string_view bytes) {
    auto [parent_rel, name] = split_last(rel);
    if (name.empty() || name == "." || name == "..") return std::unexpected(errno_error(EISDIR));
    UniqueFd parent = TRY(make_folders_beneath(dir, parent_rel));
    std::string name_z(name);

    struct stat st {};
    bool exists = ::fstatat(parent.get(), name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(errno_error(errno));
    if (exists && S_ISLNK(st.st_mode)) return write_in_place(dir, rel, bytes);
    if (exists && !S_ISREG(st.st_mode))
        return std::unexpected(errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));

    // A temporary sibling of our own, so a crash leaves the old file or the new one.
    std::string temp;
    UniqueFd out;
    for (int attempt = 0; attempt < 64 && !out; ++attempt) {
        temp = fmt::format(".{}.tmp{}.{}", name.substr(0, 200), ::getpid(), g_temp_counter.fetch_add(1));
        int fd = ::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.reset(fd);
        } else if (errno != EEXIST) {
            return std::unexpected(errno_error(errno));
        }
    }
    if (!out) return std::unexpected(errno_error(EEXIST));

    auto finish = [&]() -> Result<void> {
        TRY_VOID(write_all(out.get(), bytes));
        if (exists && ::fchmod(out.get(), st.st_mode & 07777) != 0)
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
