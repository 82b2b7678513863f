#include "notes/vault_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "notes/document_text.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "walk/walker.hpp"

namespace trelvin::notes {

namespace {

struct Meta {
    std::uint64_t size = 0;
    std::string modified;
};

Meta meta_of(const struct stat& st) {
    Meta m;
    m.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) m.modified = std::to_string(st.st_mtim.tv_sec);
    return m;
}

// Whether `real` (a path without links) lies inside the vault's own real
// path: links in a shared or downloaded vault may point anywhere, and the
// walk follows them only where the note reads would go.
bool inside_vault(std::string_view real, const std::string& real_vault) {
    if (real_vault == "/") return real.starts_with('/');
    return real.size() > real_vault.size() && real.starts_with(real_vault) && real[real_vault.size()] == '/';
}

// The same for an open file, by what the kernel says it is.
bool fd_inside_vault(int fd, const std::string& real_vault) {
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
    return inside_vault(std::string_view(target, static_cast<std::size_t>(n)), real_vault);
}

// The whole of a regular file within kMaxTextFileBytes, hashed as it is
// read; none for anything else. Opened without blocking, so a FIFO given a
// note's name never stalls the walk.
struct TextRead {
    std::string bytes;
    std::string hash;
    Meta meta;
};

std::optional<TextRead> read_text(int dir, const char* name, const std::string& real_vault) {
    util::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || !fd_inside_vault(fd.get(), real_vault)) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxTextFileBytes) return std::nullopt;
    TextRead out;
    out.meta = meta_of(st);
    // Read straight into the text; one byte more than the size shows a file
    // that grew while read.
    std::size_t have = 0;
    out.bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, kMaxTextFileBytes + 1));
    for (;;) {
        if (have == out.bytes.size()) {
            if (out.bytes.size() > kMaxTextFileBytes) return std::nullopt;
            out.bytes.resize(std::min<std::size_t>(out.bytes.size() * 2, kMaxTextFileBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), out.bytes.data() + have, out.bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > kMaxTextFileBytes) return std::nullopt;
    out.bytes.resize(have);
    out.hash = util::fnv1a_hex(out.bytes);
    return out;
}

// One file of the walk as the index takes it; none for a file it cannot hold.
std::optional<ScannedNote> scan_file(const walk::Entry& entry, const std::filesystem::path& vault,
                                     const std::string& real_vault, const KnownHashes& known) {
    if (entry.kind != walk::Kind::File || entry.name.starts_with('.')) return std::nullopt;
    std::string path = util::from_utf8_lossy(entry.path);
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto kind = doc_kind(extension_of(path));
    if (!kind) return std::nullopt;
    const auto slash = path.rfind('/');
    if (std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1).starts_with("~$"))
        return std::nullopt;

    // A helper may have read the folder and closed it: then by path.
    const std::string rel(entry.path);
    const std::string full = (vault / rel).string();
    const int dir = entry.dir_fd >= 0 ? entry.dir_fd : AT_FDCWD;
    const std::string name = entry.dir_fd >= 0 ? std::string(entry.name) : full;

    ScannedNote note;
    note.path = std::move(path);
    const auto seen = known.find(note.path);
    if (*kind == DocKind::Text) {
        auto text = read_text(dir, name.c_str(), real_vault);
        if (!text) return std::nullopt;
        const bool unchanged = seen != known.end() && seen->second == text->hash;
        // Text stored under this hash was checked when it was stored.
        if (!unchanged && !util::is_valid_utf8(text->bytes)) return std::nullopt;
        note.hash = std::move(text->hash);
        note.modified = std::move(text->meta.modified);
        if (!unchanged) note.body = std::move(text->bytes);
    } else {
        // Converted through the descriptor checked, so a link swapped in
        // afterwards leads nowhere else.
        util::UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_CLOEXEC));
        if (!fd || !fd_inside_vault(fd.get(), real_vault)) return std::nullopt;
        struct stat st {};
        const Meta meta = ::fstat(fd.get(), &st) == 0 ? meta_of(st) : Meta{};
        note.modified = meta.modified;
        note.hash = file_hash(*kind, {}, meta.size, meta.modified);
        if (seen == known.end() || seen->second != note.hash)
            note.body = document_text(fmt::format("/proc/self/fd/{}", fd.get()), *kind);
    }
    note.title = note_title(note.path, note.body);
    return note;
}

struct ScannedAhead final : walk::Prepared {
    // Taken by the visitor.
    mutable std::optional<ScannedNote> note;
};

// Files are read and hashed on the walk's helpers, ahead of the visitor.
class NoteReader final : public walk::FileWork {
public:
    NoteReader(const std::filesystem::path& vault, const std::string& real_vault, const KnownHashes& known)
        : vault_(vault), real_vault_(real_vault), known_(known) {}
    std::unique_ptr<walk::Prepared> prepare(const walk::Entry& file) override {
        auto out = std::make_unique<ScannedAhead>();
        out->note = scan_file(file, vault_, real_vault_, known_);
        if (out->note) out->bytes = out->note->path.size() + (out->note->body ? out->note->body->size() : 0);
        return out;
    }

private:
    const std::filesystem::path& vault_;
    const std::string& real_vault_;
    const KnownHashes& known_;
};

}  // namespace

std::string file_hash(DocKind kind, std::string_view contents, std::uint64_t size,
                      std::string_view modified) {
    if (kind == DocKind::Text) {
        return util::fnv1a_hex(contents);
    }
    return fmt::format("pdf2-{}-{}", size, modified);
}

std::string note_title(std::string_view path, const std::optional<std::string>& body) {
    if (body) {
        const std::string_view text = *body;
        std::size_t pos = 0;
        for (;;) {
            const auto nl = text.find('\n', pos);
            std::string_view line =
                text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.starts_with("# ")) {
                const std::string_view title = util::trim(line.substr(2));
                if (!title.empty()) return std::string(title);
                break;
            }
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
    }
    const auto slash = path.rfind('/');
    return file_name_title(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<ScannedNote> walk_vault(const std::filesystem::path& vault, const KnownHashes& known,
                                    async::Runtime* runtime) {
    std::vector<ScannedNote> notes;
    char real[PATH_MAX];
    if (::realpath(vault.c_str(), real) == nullptr) return notes;
    const std::string real_vault(real);
    walk::WalkOptions options;
    options.hidden = false;
    options.follow_links = true;
    options.max_depth = kMaxWalkDepth;
    options.ignore_files = true;
    options.runtime = runtime;
    options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWalkThreads);
    options.file_work = [&] { return std::make_unique<NoteReader>(vault, real_vault, known); };
    walk::walk(vault, options, [&](const walk::Entry& entry) {
        // The walker lists a hidden entry that a "!" rule re-includes; a
        // vault never holds those.
        if (entry.name.starts_with('.'))
            return entry.kind == walk::Kind::Dir ? walk::Visit::Skip : walk::Visit::Continue;
        if (entry.kind == walk::Kind::Dir && entry.is_link) {
            char target[PATH_MAX];
            const std::string linked = (vault / std::string(entry.path)).string();
            return ::realpath(linked.c_str(), target) != nullptr && inside_vault(target, real_vault)
                       ? walk::Visit::Continue
                       : walk::Visit::Skip;
        }
        if (entry.kind != walk::Kind::File) return walk::Visit::Continue;
        std::optional<ScannedNote> note;
        if (entry.prepared)
            note = std::move(static_cast<const ScannedAhead*>(entry.prepared)->note);
        else
            note = scan_file(entry, vault, real_vault, known);
        if (note) notes.push_back(std::move(*note));
        return walk::Visit::Continue;
    });
    std::sort(notes.begin(), notes.end(),
              [](const ScannedNote& a, const ScannedNote& b) { return a.path < b.path; });
    return notes;
}

}  // namespace trelvin::notes
