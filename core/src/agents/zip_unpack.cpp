#include "agents/zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "process/fd.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

using Unpacked = std::expected<void, std::string>;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The name's components without empty and "." ones; none when it is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    while (!name.empty()) {
        std::size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        parts.emplace_back(part);
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string system_text(int errnum) { return os_error_text(errnum); }

// Creates each missing folder on the way to the entry; every existing one
// must be a real folder, not a link.
Unpacked make_parents(int root, const std::vector<std::string>& parts, std::size_t count) {
    for (std::size_t i = 1; i <= count; ++i) {
        std::string path = join(parts, i);
        if (::mkdirat(root, path.c_str(), 0755) == 0) continue;
        int err = errno;
        struct stat st {};
        if (err == EEXIST && ::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            continue;
        return std::unexpected(fmt::format("{}: {}", path, system_text(err)));
    }
    return {};
}

Unpacked write_file(archive* a, int root, const std::string& path, mode_t mode) {
    process::UniqueFd out(
        ::openat(root, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return std::unexpected(fmt::format("{}: {}", path, system_text(errno)));
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r != ARCHIVE_OK) return std::unexpected(std::string(archive_error_string(a)));
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t n = ::pwrite(out.get(), p, size, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(fmt::format("{}: {}", path, system_text(n < 0 ? errno : EIO)));
            p += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
    }
}

struct PendingLink {
    std::vector<std::string> parts;
    std::string target;
};

// A link's target read from the folder that holds the link: it may not be
// absolute nor climb above the unpacked folder.
bool target_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    std::size_t depth = link_parts.size() - 1;
    while (!target.empty()) {
        std::size_t slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else {
            ++depth;
        }
    }
    return true;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

}  // namespace

Unpacked unpack_zip(int archive_fd, const fs::path& dest) {
    std::error_code ec;
    const fs::path real_dest = fs::canonical(dest, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", dest.string(), ec.message()));
    process::UniqueFd root(::open(real_dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(fmt::format("{}: {}", dest.string(), system_text(errno)));

    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) return std::unexpected("out of memory");
    archive_read_support_format_zip(a.get());
    if (archive_read_open_fd(a.get(), archive_fd, 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(std::string(archive_error_string(a.get())));

    std::vector<PendingLink> links;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(std::string(archive_error_string(a.get())));

        const char* raw = archive_entry_pathname(entry);
        if (!raw) return std::unexpected("an entry's name cannot be read");
        const std::string name = raw;
        auto parts = safe_components(name);
        if (!parts) return std::unexpected(fmt::format("the entry {} would land outside its folder", name));
        if (parts->empty()) continue;  // the archive's own top folder
        if (archive_entry_hardlink(entry))
            return std::unexpected(fmt::format("the entry {} is a hard link", name));

        const std::string path = join(*parts, parts->size());
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR: {
                auto made = make_parents(root.get(), *parts, parts->size());
                if (!made) return made;
                break;
            }
            case AE_IFREG: {
                auto made = make_parents(root.get(), *parts, parts->size() - 1);
                if (!made) return made;
                mode_t mode = archive_entry_perm(entry) & 0777;
                auto written = write_file(a.get(), root.get(), path, mode ? mode : 0644);
                if (!written) return written;
                break;
            }
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                if (!target || !target_stays_inside(*parts, target))
                    return std::unexpected(fmt::format("the link {} points outside its folder", name));
                links.push_back({std::move(*parts), target});
                break;
            }
            default:
                return std::unexpected(fmt::format("the entry {} is not a file, folder or link", name));
        }
    }

    // Links last: no file of the archive is ever written through one.
    for (const PendingLink& link : links) {
        auto made = make_parents(root.get(), link.parts, link.parts.size() - 1);
        if (!made) return made;
        const std::string path = join(link.parts, link.parts.size());
        if (::symlinkat(link.target.c_str(), root.get(), path.c_str()) != 0)
            return std::unexpected(fmt::format("{}: {}", path, system_text(errno)));
    }
    // A link read through another link can still climb out; only the
    // resolved place tells.
    for (const PendingLink& link : links) {
        const std::string path = join(link.parts, link.parts.size());
        fs::path resolved = fs::canonical(real_dest / path, ec);
        if (ec || !inside(resolved, real_dest))
            return std::unexpected(
                fmt::format("the link {} does not lead to a place inside its folder", path));
    }
    return {};
}

}  // namespace trelvin::agents
