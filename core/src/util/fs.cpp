#include "util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "error/try.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::util {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}
namespace {

namespace fs = std::filesystem;

// Keeps ".<name>.tmp<pid>.<n>" within the 255-byte name limit.
constexpr std::size_t kMaxNameInTemp = 200;
constexpr int kTempAttempts = 64;

std::atomic<std::uint64_t> g_temp_counter{0};

Result<void> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CoreError::io_errno(errno));
        }
        if (n == 0) return std::unexpected(CoreError::io(IoError::other("failed to write whole buffer")));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> fsync_retry(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(CoreError::io_errno(errno));
    }
    return {};
}

// Makes the rename itself durable. The new content is already in place, so a
// folder that cannot be opened or a file system without folder syncs is not
// a failure of the write; a real sync error is.
Result<void> sync_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    UniqueFd guard(fd);
    auto r = fsync_retry(fd);
    if (!r && (r.error().io_error().errnum == EINVAL || r.error().io_error().errnum == ENOTSUP)) return {};
    return r;
}

std::string temp_name(const std::string& name) {
    std::string_view kept = name;
    if (kept.size() > kMaxNameInTemp) kept = kept.substr(0, floor_char_boundary(kept, kMaxNameInTemp));
    return fmt::format(".{}.tmp{}.{}", kept, ::getpid(),
                       g_temp_counter.fetch_add(1, std::memory_order_relaxed));
}

Result<void> write_and_rename(UniqueFd& file, const fs::path& temp, const fs::path& path,
                              std::string_view bytes) {
    TRY_VOID(write_all(file.get(), bytes));
    TRY_VOID(fsync_retry(file.get()));
    if (file.close() != 0) return std::unexpected(CoreError::io_errno(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(CoreError::io_errno(errno));
    return {};
}

}  // namespace

namespace {

// Whether `entry` is a temporary ".<name>.tmp<pid>.<n>" (of `name`, or of any
// name when it is empty) whose writer no longer runs.
bool is_dead_temporary(std::string_view entry, std::string_view name) {
    if (!entry.starts_with('.')) return false;
    std::size_t at = name.empty() ? entry.rfind(".tmp") : name.size() + 1;
    if (at == std::string_view::npos || at < 2 || at > entry.size() || !entry.substr(at).starts_with(".tmp"))
        return false;
    if (!name.empty() && entry.substr(1, name.size()) != name) return false;
    std::string_view tail = entry.substr(at + 4);
    auto dot = tail.find('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    std::string_view pid_text = tail.substr(0, dot);
    std::string_view count_text = tail.substr(dot + 1);
    auto digits = [](std::string_view t) {
        return !t.empty() && t.size() < 10 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid_text) || !digits(count_text)) return false;
    pid_t pid = static_cast<pid_t>(std::stoll(std::string(pid_text)));
    if (pid == ::getpid() || pid <= 0) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the dead temporaries among the entries of the open folder `fd`
// (which it takes over), descending `depth` more levels into folders, never
// through links.
void remove_dead_temporaries_in(int fd, std::string_view name, int depth) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
            if (is_dead_temporary(entry, name)) {
                ::unlinkat(::dirfd(d), e->d_name, 0);
                continue;
            }
        }
        if (depth > 0 && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
            int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) remove_dead_temporaries_in(sub, name, depth - 1);
        }
    }
    ::closedir(d);
}

}  // namespace

// Temporaries left by writers that were killed: ".<name>.tmp<pid>.<n>"
// whose pid no longer runs.
void remove_dead_temporaries(int parent, std::string_view name) {
    int fd = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_dead_temporaries_in(fd, name.empty() ? std::string_view(".") : name, 0);
}

void remove_dead_temporaries_below(const fs::path& folder, int depth) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    remove_dead_temporaries_in(fd, {}, depth);
}

Result<void> write_atomic_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(CoreError::io(ec));
    }
    const fs::path dir = parent.empty() ? fs::path(".") : parent;
    const std::string name = path.filename().string();

    {
        std::string_view kept = name;
        if (kept.size() > kMaxNameInTemp) kept = kept.substr(0, floor_char_boundary(kept, kMaxNameInTemp));
        UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir_fd.get() >= 0) remove_dead_temporaries(dir_fd.get(), kept);
    }
    // A name can only be taken already by a file a killed process left
    // behind under a recycled pid; the next number is then free.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir / temp_name(name);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt + 1 >= kTempAttempts))
            return std::unexpected(CoreError::io_errno(errno));
    }
    UniqueFd file(fd);

    auto written = write_and_rename(file, temp, path, bytes);
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    return sync_folder(dir);
}

namespace {

CoreError too_large(std::size_t max_bytes) {
    return CoreError::io(IoError::other(fmt::format("larger than {} bytes", max_bytes)));
}

// The rest of an open file, refused once it passes `max_bytes`.
Result<std::string> read_rest(int fd, std::size_t reserve, std::size_t max_bytes) {
    std::string out;
    out.reserve(reserve);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CoreError::io_errno(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(too_large(max_bytes));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    // Non-blocking, so that a FIFO or a device is refused instead of holding
    // the thread.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(CoreError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_errno(EINVAL));
    // The size is only a hint: a sparse file may claim terabytes.
    constexpr std::size_t kMaxReserve = std::size_t{64} << 20;
    const std::size_t reserve =
        st.st_size > 0 ? std::min(static_cast<std::size_t>(st.st_size), kMaxReserve) : 0;
    return read_rest(fd, reserve, std::string().max_size());
}

namespace {

Result<std::string> read_bounded(int dir_fd, const fs::path& path, std::size_t max_bytes, FinalLink link) {
    // Non-blocking, so that a FIFO or a device put in a file's place cannot
    // hold the reader up before the check below refuses it.
    const int follow = link == FinalLink::Follow ? 0 : O_NOFOLLOW;
    int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | follow);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(CoreError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io_errno(EISDIR));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(
            CoreError::io(IoError::other(fmt::format("{} is not a regular file", path.string()))));
    auto too_large_file = [&] {
        return std::unexpected(CoreError::io(
            IoError::other(fmt::format("{} is larger than {} bytes", path.string(), max_bytes))));
    };
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large_file();
    // The file may still grow while it is read.
    auto bytes = read_rest(fd, static_cast<std::size_t>(st.st_size), max_bytes);
    if (!bytes && bytes.error().kind() == CoreError::Kind::Io &&
        bytes.error().io_error().message() == too_large(max_bytes).io_error().message())
        return too_large_file();
    return bytes;
}

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes, FinalLink link) {
    return read_bounded(AT_FDCWD, path, max_bytes, link);
}

Result<std::string> read_regular_file(int dir_fd, const fs::path& path, std::size_t max_bytes) {
    return read_bounded(dir_fd, path, max_bytes, FinalLink::Refuse);
}

Result<fs::path> set_aside(const fs::path& path) {
    const std::int64_t ms = now_ms();
    // Two failures within one millisecond get numbered names; an older file
    // set aside is never replaced.
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        fs::path aside = path;
        aside +=
            attempt == 0 ? fmt::format(".unreadable-{}", ms) : fmt::format(".unreadable-{}-{}", ms, attempt);
        int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // File systems without the flag: check, then rename.
        if (rc != 0 && errno == EINVAL) {
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0) continue;
            rc = ::rename(path.c_str(), aside.c_str());
        }
        if (rc == 0) return aside;
        if (errno != EEXIST) return std::unexpected(CoreError::io_errno(errno));
    }
    return std::unexpected(CoreError::io_errno(EEXIST));
}

}  // namespace trelvin::util
