#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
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

// Everything left to read from `fd`; with a limit, more than `max` bytes
// fail with EFBIG.
Result<std::string> read_to_end(int fd, std::size_t expected, std::optional<std::size_t> max) {
    std::string out;
    out.reserve(expected);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CoreError::io_errno(errno));
        }
        if (n == 0) break;
        if (max && out.size() + static_cast<std::size_t>(n) > *max)
            return std::unexpected(CoreError::io_errno(EFBIG));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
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

Result<void> write_atomic_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(CoreError::io(ec));
    }
    const fs::path dir = parent.empty() ? fs::path(".") : parent;
    const std::string name = path.filename().string();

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    UniqueFd guard(fd);
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    return read_to_end(fd, sized ? static_cast<std::size_t>(st.st_size) : 0, std::nullopt);
}

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    // Non-blocking, so that a FIFO or a device put in a file's place cannot
    // hold the reader up before the check below refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(CoreError::io_errno(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(
            CoreError::io(IoError::other(fmt::format("{} is not a regular file", path.string()))));
    auto too_large = [&] {
        return std::unexpected(CoreError::io(
            IoError::other(fmt::format("{} is larger than {} bytes", path.string(), max_bytes))));
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    auto bytes = read_to_end(fd, static_cast<std::size_t>(st.st_size), max_bytes);
    // The file may have grown while it was read.
    if (!bytes && bytes.error().kind() == CoreError::Kind::Io && bytes.error().io_error().errnum == EFBIG)
        return too_large();
    return bytes;
}

}  // namespace trelvin::util
