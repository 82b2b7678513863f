#include "git/include_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "error/try.hpp"
#include "util/text.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::git {

namespace fs = std::filesystem;
using workspace::Links;
using workspace::open_beneath;
using workspace::UniqueFd;

namespace {

CoreError errno_error(int e) { return CoreError::io_errno(e); }

Result<struct stat> stat_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(errno));
    return st;
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Non-blocking opens: a FIFO swapped in after the type check cannot hang us.
Result<void> copy_file(int source_root, int dest_root, const std::string& rel) {
    UniqueFd in = TRY(open_beneath(source_root, rel, O_RDONLY | O_NONBLOCK, 0, Links::None));
    struct stat st = TRY(stat_of(in.get()));
    if (!S_ISREG(st.st_mode)) return {};
    UniqueFd out =
        TRY(open_beneath(dest_root, rel, O_WRONLY | O_CREAT | O_NONBLOCK, st.st_mode & 0777, Links::None));
    struct stat dst = TRY(stat_of(out.get()));
    if (!S_ISREG(dst.st_mode)) return std::unexpected(errno_error(EINVAL));
    if (::ftruncate(out.get(), 0) != 0 || ::fchmod(out.get(), st.st_mode & 0777) != 0)
        return std::unexpected(errno_error(errno));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        if (n == 0) break;
        TRY_VOID(write_all(out.get(), buf, static_cast<std::size_t>(n)));
    }
    return {};
}

Result<void> copy_at_depth(int source_root, int dest_root, const std::string& rel, int depth) {
    UniqueFd src = TRY(open_beneath(source_root, rel, O_PATH, 0, Links::None));
    struct stat st = TRY(stat_of(src.get()));
    if (S_ISREG(st.st_mode)) return copy_file(source_root, dest_root, rel);
    if (!S_ISDIR(st.st_mode)) return {};
    if (depth >= kMaxCopyDepth) return std::unexpected(errno_error(ELOOP));
    TRY(workspace::make_folders_beneath(dest_root, rel, Links::None));
    UniqueFd dir = TRY(open_beneath(source_root, rel, O_RDONLY | O_DIRECTORY, 0, Links::None));
    DIR* listing = ::fdopendir(dir.get());
    if (!listing) return std::unexpected(errno_error(errno));
    dir.release();
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(listing);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat child {};
        if (::fstatat(::dirfd(listing), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
            int e = errno;
            ::closedir(listing);
            return std::unexpected(errno_error(e));
        }
        // Links and special files inside a folder are left out.
        if (S_ISREG(child.st_mode) || S_ISDIR(child.st_mode)) names.emplace_back(name);
    }
    int read_error = errno;
    ::closedir(listing);
    if (read_error != 0) return std::unexpected(errno_error(read_error));
    for (const std::string& name : names)
        TRY_VOID(copy_at_depth(source_root, dest_root, rel + "/" + name, depth + 1));
    return {};
}

bool leaves_repository(std::string_view entry) {
    if (entry.starts_with('/')) return true;
    while (true) {
        auto slash = entry.find('/');
        if (entry.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        entry.remove_prefix(slash + 1);
    }
}

std::optional<std::string> read_list(int repository) {
    auto fd = open_beneath(repository, std::string(kWorktreeIncludeFile), O_RDONLY | O_NONBLOCK);
    if (!fd) return std::nullopt;
    auto st = stat_of(fd->get());
    if (!st || !S_ISREG(st->st_mode) || static_cast<std::size_t>(st->st_size) > kMaxWorktreeIncludeBytes)
        return std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxWorktreeIncludeBytes) return std::nullopt;
    }
    if (!util::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

bool has_worktree_include(const fs::path& repository) {
    std::error_code ec;
    return fs::exists(repository / kWorktreeIncludeFile, ec);
}

Result<void> copy_tree(int source_root, int dest_root, const std::string& rel) {
    return copy_at_depth(source_root, dest_root, rel, 0);
}

std::vector<std::string> copy_worktree_include(const fs::path& repository, const fs::path& worktree) {
    std::vector<std::string> warnings;
    auto warn = [&](std::string line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        warnings.push_back(std::move(line));
    };
    auto repo_fd = workspace::open_folder(repository);
    if (!repo_fd) return warnings;
    auto list = read_list(repo_fd->get());
    if (!list) return warnings;
    auto worktree_fd = workspace::open_folder(worktree);

    std::string_view rest = *list;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string entry(util::trim(rest.substr(0, nl)));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (entry.empty() || entry.starts_with('#')) continue;
        if (leaves_repository(entry)) {
            warn(fmt::format("warning: .worktreeinclude skipping {}: it leaves the repository", entry));
            continue;
        }
        auto source = open_beneath(repo_fd->get(), entry, O_PATH, 0, Links::None);
        if (!source) {
            // A link anywhere on the way; anything else (mostly: not there) is skipped quietly.
            if (workspace::error_number(source.error()) == ELOOP)
                warn(fmt::format("warning: .worktreeinclude skipping {}: it is a symlink", entry));
            continue;
        }
        auto st = stat_of(source->get());
        if (!st) continue;
        if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
            warn(fmt::format("warning: .worktreeinclude skipping {}: it is not a file or a folder", entry));
            continue;
        }
        if (!worktree_fd) {
            warn(fmt::format("warning: .worktreeinclude could not copy {}: {}", entry,
                             worktree_fd.error().io_error().message()));
            continue;
        }
        auto slash = entry.rfind('/');
        if (slash != std::string::npos)
            (void)workspace::make_folders_beneath(worktree_fd->get(), entry.substr(0, slash), Links::None);
        auto copied = copy_tree(repo_fd->get(), worktree_fd->get(), entry);
        if (!copied) {
            const CoreError& e = copied.error();
            warn(fmt::format("warning: .worktreeinclude could not copy {}: {}", entry,
                             e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message()));
        }
    }
    return warnings;
}

}  // namespace trelvin::git
