#include "util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "error/try.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::util {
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

// Temporaries left by writers that were killed: ".<name>.tmp<pid>.<n>"
// whose pid no longer runs.
void remove_dead_temporaries(int parent, std::string_view name) {
    int fd = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::string prefix = fmt::format(".{}.tmp", name);
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (!entry.starts_with(prefix)) continue;
        std::string_view tail = entry.substr(prefix.size());
        auto dot = tail.find('.');
        if (dot == 0 || dot == std::string_view::npos) continue;
        std::string_view pid_text = tail.substr(0, dot);
        std::string_view count_text = tail.substr(dot + 1);
        auto digits = [](std::string_view t) {
            return !t.empty() && t.size() < 20 && t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (!digits(pid_text) || !digits(count_text)) continue;
        pid_t pid = static_cast<pid_t>(std::stoll(std::string(pid_text)));
        if (pid == ::getpid() || pid <= 0) continue;
        if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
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

Result<std::string> read_file(const fs::path& path) {
    // Non-blocking, so that a FIFO or a device is refused instead of holding
    // the thread.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    UniqueFd guard(fd);

    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(CoreError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_errno(EINVAL));
    // The size is only a hint: a sparse file may claim terabytes.
    constexpr std::size_t kMaxReserve = std::size_t{64} << 20;
    if (st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), kMaxReserve));
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CoreError::io_errno(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace trelvin::util
