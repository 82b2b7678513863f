/*
 * Resolves the paths a window names to canonical local files, then reads, writes or chooses how to
 * open them. Full paths go through resolve_full_path and local_file_path; relative ones are looked
 * up in a tab's folder. The steps run in a fixed order: window label, realpath, kind of file, then
 * the action, because the later checks judge the link's target and not the link. The coroutines
 * keep disk work on the blocking pool. write_keeping_mode is the common writer, also used for the
 * key bindings.
 */
#include "files/local_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "files/file_text.hpp"
#include "process/fd.hpp"
#include "sessions/command_helpers.hpp"
#include "util/ascii.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Compared with the lower-cased extension. Besides the kinds that run
// code on any desktop, the launchers and packages a Linux desktop runs or
// installs when opened, pages a browser runs script in, macro documents,
// scripts of interpreters the desktop may run, and the desktop's own
// entry files (folder settings, service and shortcut files).
constexpr std::array<std::string_view, 66> kRiskyExtensions = {
    "app",     "command",  "tool",  "terminal", "sh",         "bash",        "zsh",      "fish",
    "pkg",     "dmg",      "mpkg",  "scpt",     "scptd",      "applescript", "workflow", "action",
    "jar",     "html",     "htm",   "xhtml",    "svg",        "webloc",      "inetloc",  "fileloc",
    "url",     "desktop",  "exe",   "bat",      "cmd",        "ps1",         "vbs",      "py",
    "rb",      "pl",       "js",    "mjs",      "jxa",        "osascript",   "prefpane", "mobileconfig",
    "kext",    "appimage", "run",   "jnlp",     "flatpakref", "flatpakrepo", "deb",      "rpm",
    "snap",    "xht",      "shtml", "mhtml",    "xml",        "xsl",         "docm",     "xlsm",
    "pptm",    "cjs",      "php",   "lua",      "pyw",        "hta",         "kdesktop", "directory",
    "service", "lnk",
};

// Matched against extension_of, so entries are written in lower case and without the dot.
constexpr std::array<std::string_view, 3> kVideoExtensions = {"webm", "mp4", "mov"};

// The lower-cased extension of the last component; empty when it has none.
std::string extension_of(const fs::path& path) {
    // "clip.tar.MP4" gives "mp4"; ".bashrc" and "notes." both give an empty text.
    const std::string name = path.filename().string();
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return {};
    std::string ext = name.substr(dot + 1);
    if (!util::is_valid_utf8(ext)) return {};
    return util::to_lower(ext);
}

// realpath(3): the errno on failure.
std::expected<fs::path, int> real_path(const fs::path& path) {
    // With a null buffer realpath allocates the result, which must be freed after it is copied.
    // Each component has to exist, so a file not yet created fails with ENOENT.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::unexpected(errno);
    fs::path out(real);
    std::free(real);
    return out;
}

// Compares whole components, so "/a/bc" does not lie in "/a/b" as a comparison of plain text would
// claim. The folder itself counts as inside. Both paths must be canonical, because ".." is not
// interpreted here.
bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::string display(const fs::path& path) { return util::from_utf8_lossy(path.string()); }

}  // namespace

bool local_files_window(std::string_view label) {
    return label == "main" || label == "quick" || label == "office";
}

// Narrower than local_files_window: "quick" may read a local file but not ask for a video.
bool media_window(std::string_view label) { return label == "main"; }

std::string path_error_text(std::string_view path, int err) {
    return fmt::format("{}: {}", path, os_error_text(err));
}

// Judges the spelling alone, without the disk, and so decides whether a path needs a tab's folder.
// "~" and "~name/x" count as relative.
bool is_full_path_text(std::string_view path) {
    return path.starts_with('/') || path.starts_with("~/") || path.starts_with("file://");
}

std::expected<fs::path, std::string> resolve_full_path(std::string_view path) {
    std::string_view text = util::trim(path);
    if (text.starts_with("file://")) text.remove_prefix(7);
    std::string full(text);
    if (text.starts_with("~/")) {
        const std::string rest(text.substr(2));
        const char* home = std::getenv("HOME");
        // Without a usable HOME, "~/a.txt" is left as "a.txt", which the next check refuses
        // instead of resolving it against the process's current folder.
        full = home != nullptr && util::is_valid_utf8(home) ? (fs::path(home) / rest).string() : rest;
    }
    if (full.empty() || full.front() != '/')
        return std::unexpected(fmt::format("{} is not a full path.", path));
    auto real = real_path(full);
    if (!real) return std::unexpected(path_error_text(path, real.error()));
    return *real;
}

// The label is checked before the disk is touched. The file must exist, since realpath fails
// otherwise, and a directory, FIFO or device is refused.
std::expected<fs::path, std::string> local_file_path(std::string_view label, std::string_view path) {
    if (!local_files_window(label)) return std::unexpected(std::string(kOnlyAPerson));
    auto real = resolve_full_path(path);
    if (!real) return real;
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(fmt::format("{} is not a file.", path));
    return real;
}

// True makes open_local_target ask for the file to be revealed instead of opened, so doubt counts
// as risk: a path that cannot be examined is risky.
bool risky_to_open(const fs::path& canonical_path) {
    struct stat st {};
    if (::stat(canonical_path.c_str(), &st) != 0) return true;
    // One execute bit of the three is enough: 0755 & 0111 is not zero, 0644 & 0111 is. Folders
    // normally carry these bits and so are revealed too.
    if ((st.st_mode & 0111) != 0) return true;
    const std::string ext = extension_of(canonical_path);
    return !ext.empty() && std::ranges::find(kRiskyExtensions, ext) != kRiskyExtensions.end();
}

std::expected<fs::path, std::string> path_in_tab_folder(const fs::path& folder, std::string_view path) {
    auto root = real_path(folder);
    if (!root) return std::unexpected(fmt::format("{}: {}", display(folder), os_error_text(root.error())));
    // Joining an absolute path replaces the root, and ".." may climb out of it, so containment is
    // tested after realpath. With the folder "/w", "../x/a.mp4" resolves to "/x/a.mp4" and fails
    // the test.
    auto real = real_path(*root / fs::path(std::string(path)));
    if (!real) return std::unexpected(path_error_text(path, real.error()));
    if (!inside(*real, *root)) return std::unexpected(fmt::format("{} is outside this tab's folder.", path));
    return std::move(*real);
}

// The regular-file check is needed here because path_in_tab_folder does not make one. The
// extension is taken from the resolved name, while the message quotes the path as asked for.
std::expected<fs::path, std::string> video_file_path(const fs::path& resolved, std::string_view path) {
    struct stat st {};
    const std::string ext = extension_of(resolved);
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::ranges::find(kVideoExtensions, ext) == kVideoExtensions.end())
        return std::unexpected(fmt::format("{} is not a video.", path));
    return resolved;
}

FileAnswer read_local_file(std::string_view label, std::string_view path) {
    auto real = local_file_path(label, path);
    if (!real) return std::unexpected(std::move(real.error()));
    // The size from the open file, opened without blocking: a FIFO swapped
    // in after the check never holds the command, and nothing larger than
    // the editor takes is read.
    process::UniqueFd fd(::open(real->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(path_error_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(path_error_text(path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a file.", path));
    if (static_cast<std::uint64_t>(st.st_size) > kEditorLimitBytes)
        return std::unexpected(too_large_for_editor(path, static_cast<std::uint64_t>(st.st_size)));
    // The /proc name leads to the file already open, so the file measured is the one read even if
    // the path now names another. `fd` has to stay open until this call returns.
    auto text = read_file_text(fmt::format("/proc/self/fd/{}", fd.get()), path);
    if (!text) return std::unexpected(std::move(text.error()));
    return json::ordered_json(std::move(*text));
}

// Writing to the resolved target matters because an atomic write replaces the name it is given: a
// link would become a plain file. When the path does not resolve, as for a new file, the path
// itself and `new_mode` are used.
std::expected<void, std::string> write_keeping_mode(const fs::path& path, std::string_view bytes,
                                                    mode_t new_mode) {
    fs::path target = path;
    std::optional<mode_t> kept;
    if (auto real = real_path(path)) {
        target = std::move(*real);
        struct stat st {};
        // The mask keeps the set-user, set-group and sticky bits along with the permissions.
        if (::stat(target.c_str(), &st) == 0) kept = st.st_mode & 07777;
    }
    const mode_t mode = kept.value_or(new_mode);
    if (auto written = util::write_atomic_with_mode(target, bytes, mode); !written)
        return std::unexpected(file_error_text(written.error()));
    // The umask takes bits off the new file that the old one had.
    struct stat st {};
    // An old mode of 0664 under a umask of 022 comes back as 0644 and is restored here. A new file
    // keeps what the umask left. A failed chmod is ignored, as the contents are already written.
    if (kept && ::stat(target.c_str(), &st) == 0 && (st.st_mode & 07777) != *kept)
        (void)::chmod(target.c_str(), *kept);
    return {};
}

// Overwrites existing files and does not create one, because local_file_path needs a path that
// resolves.
FileAnswer write_local_file(std::string_view label, std::string_view path, std::string_view content) {
    auto real = local_file_path(label, path);
    if (!real) return std::unexpected(std::move(real.error()));
    if (auto written = write_keeping_mode(*real, content, 0666); !written)
        return std::unexpected(fmt::format("{}: {}", path, written.error()));
    return json::ordered_json(nullptr);
}

asio::awaitable<std::expected<OpenTarget, std::string>> open_local_target(sessions::SessionsManager& manager,
                                                                          std::string_view label,
                                                                          std::string path) {
    // Every look at the file on the blocking pool: it may lie on a file
    // system that stops answering.
    async::Runtime& runtime = manager.runtime();
    if (is_full_path_text(path)) {
        auto find = [label = std::string(label),
                     path = std::move(path)]() -> std::expected<OpenTarget, std::string> {
            auto real = local_file_path(label, path);
            if (!real) return std::unexpected(std::move(real.error()));
            // Worked out before the path is moved into the result; afterwards `*real` would no
            // longer hold it.
            const bool reveal = risky_to_open(*real);
            return OpenTarget{std::move(*real), reveal};
        };
        co_return co_await runtime.run_blocking(std::move(find));
    }
    // local_file_path makes this check for full paths; this branch does not call it and must ask
    // for itself.
    if (!local_files_window(label)) co_return std::unexpected(std::string(kOnlyAPerson));
    auto inside_folder = co_await resolve_workspace_path(manager, path);
    if (!inside_folder) co_return std::unexpected(std::move(inside_folder.error()));
    auto find = [inside = std::move(*inside_folder),
                 path = std::move(path)]() -> std::expected<OpenTarget, std::string> {
        // Resolving again gives risky_to_open the canonical path it expects, and turns a missing
        // file into an error that quotes the path as asked for.
        auto real = real_path(inside);
        if (!real) return std::unexpected(path_error_text(path, real.error()));
        const bool reveal = risky_to_open(*real);
        return OpenTarget{std::move(*real), reveal};
    };
    co_return co_await runtime.run_blocking(std::move(find));
}

asio::awaitable<std::expected<fs::path, std::string>> media_source_path(sessions::SessionsManager& manager,
                                                                        std::string_view label,
                                                                        std::string path,
                                                                        std::optional<std::string> session) {
    if (!media_window(label)) co_return std::unexpected(std::string(kOnlyAPerson));
    std::optional<fs::path> folder;
    if (!is_full_path_text(path)) {
        // A relative path has no meaning without a session, whose folder is the place to look.
        if (!session) co_return std::unexpected(fmt::format("{}: no tab to find it in.", path));
        auto found = co_await sessions::session_folder(manager, session, "open");
        if (!found) co_return std::unexpected(std::move(found.error()));
        folder = std::move(*found);
    }
    // On the blocking pool: the file may lie on a file system that stops
    // answering.
    auto find = [label = std::string(label), path = std::move(path),
                 folder = std::move(folder)]() -> std::expected<fs::path, std::string> {
        // `folder` is set just for relative paths, so it also tells which of the two lookups
        // applies.
        auto real = folder ? path_in_tab_folder(*folder, path) : local_file_path(label, path);
        if (!real) return std::unexpected(std::move(real.error()));
        return video_file_path(*real, path);
    };
    co_return co_await manager.runtime().run_blocking(std::move(find));
}

// The two levels carry three answers: outer none, the path still resolves to itself; inner none,
// it no longer resolves; a path, it now leads there. If "/w/a.txt" has become a link to
// "/w/b.txt", the answer is "/w/b.txt".
std::optional<std::optional<fs::path>> changed_since(const fs::path& canonical_path) {
    auto again = real_path(canonical_path);
    // The typed empty value fills the outer optional. A plain nullopt here would mean unchanged.
    if (!again) return std::optional<fs::path>();
    if (std::ranges::equal(*again, canonical_path)) return std::nullopt;
    return std::optional<fs::path>(std::move(*again));
}

std::string changed_while_opening(const fs::path& canonical_path) {
    return fmt::format("{} changed while it was being opened.", display(canonical_path));
}

}  // namespace trelvin::app::files
