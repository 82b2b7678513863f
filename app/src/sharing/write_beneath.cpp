/*
 * Reaches folders through descriptors opened from a root, then does the file work relative to
 * those descriptors rather than by full path. make_folders_under gives a folder descriptor of the
 * kind write_file_in works in; write_file_in then goes through temporary file, write, flush,
 * rename and a flush of the folder, in that order. Failures travel as std::error_code in the
 * system category, so that is_link_error can compare them and write_error_text can word them.
 */
#include "sharing/write_beneath.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error/error.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::sharing {

namespace fs = std::filesystem;
using process::UniqueFd;

namespace {

std::error_code errno_code(int e) { return {e, std::system_category()}; }

// An error that carries no errno becomes EIO: a code of 0 would read as "no error" to whoever
// tests the result.
std::error_code code_of(const CoreError& error) {
    const int e = workspace::error_number(error);
    return errno_code(e != 0 ? e : EIO);
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
    return error.category() == std::system_category() ? os_error_text(error.value()) : error.message();
}

std::string write_error_text(const fs::path& path, const std::error_code& error) {
    return "Could not write " + path.string() + ": " + io_error_text(error);
}

// Equality of error codes covers the category as well as the number, so an ELOOP in the generic
// category would not match.
bool is_link_error(const std::error_code& error) { return error == errno_code(ELOOP); }

std::expected<UniqueFd, std::error_code> make_folders_under(const fs::path& root, const fs::path& folder) {
    auto top = workspace::open_folder(root);
    if (!top) return std::unexpected(code_of(top.error()));
    // "." and "" both mean the root itself; the call below gets the empty form for either.
    const std::string rel = folder == "." ? std::string() : folder.string();
    auto made = workspace::make_folders_beneath(top->get(), rel, workspace::Links::None);
    if (!made) return std::unexpected(code_of(made.error()));
    return std::move(*made);
}

std::expected<nlink_t, std::error_code> link_count_under(const fs::path& root, const fs::path& rel) {
    auto top = workspace::open_folder(root);
    if (!top) return std::unexpected(code_of(top.error()));
    // O_PATH needs no read permission on the entry itself, and fstat works on such a descriptor.
    auto file = workspace::open_beneath(top->get(), rel.string(), O_PATH, 0, workspace::Links::None);
    if (!file) return std::unexpected(code_of(file.error()));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(errno_code(errno));
    return st.st_nlink;
}

namespace {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code(errno));
        }
        // A write may take only part of the bytes: if 4 of 10 are taken, the next round starts at
        // the fifth.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> rename_in(int folder, const std::string& from, const std::string& to,
                                               Existing existing) {
    if (existing == Existing::Replace) {
        if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0)
            return std::unexpected(errno_code(errno));
        return {};
    }
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // A file system without the flag: a hard link refuses to replace just
    // the same.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_code(errno));
    // Afterwards both names lead to the same file; write_file_in removes the temporary one.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return std::unexpected(errno_code(errno));
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_in(int folder, const std::string& name,
                                                   const std::string& temp, std::string_view bytes,
                                                   mode_t mode, Existing existing) {
    ::unlinkat(folder, temp.c_str(), 0);
    const int raw =
        ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0) return std::unexpected(errno_code(errno));
    UniqueFd out(raw);
    // The steps run inside a lambda so that a failure in one of them still reaches the close and
    // the unlink below. The flush comes before the rename, so the final name does not appear ahead
    // of its contents on disk.
    auto written = [&]() -> std::expected<void, std::error_code> {
        if (auto w = write_all(out.get(), bytes); !w) return w;
        while (::fsync(out.get()) != 0)
            if (errno != EINTR) return std::unexpected(errno_code(errno));
        return rename_in(folder, temp, name, existing);
    }();
    out.reset();
    // After a rename this is a no-op; after the fallback link it drops the
    // second name.
    ::unlinkat(folder, temp.c_str(), 0);
    if (!written) return written;
    // The rename reaches the disk with the folder.
    if (const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace trelvin::app::sharing
