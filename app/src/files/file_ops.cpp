/*
 * Runs the create, discard, rename, duplicate, trash and reveal requests against the active tab's
 * local folder. A request gets that folder from file_ops_folder, then moves to the blocking pool,
 * where path_inside_folder vets the text of the path, asks the resolver and looks at where links
 * lead. Create, discard and rename hand their work to on_checked, so checks and work share one
 * pool task. Duplicating makes its own checks, because it must also vet the names it invents,
 * while trash and reveal bring the full path back to the coroutine. The copying helpers report
 * errno numbers, which their callers turn into sentences.
 */
#include "files/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "files/file_text.hpp"
#include "json/value.hpp"
#include "process/command.hpp"
#include "process/output.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Takes the error number by value, so callers pass errno straight from the failed call and later
// calls that change errno do not alter the message.
std::string failed(std::string_view label, int errnum) {
    return fmt::format("{}: {}", label, os_error_text(errnum));
}

// "src/" becomes "src" and "///" becomes empty, which path_inside_folder then refuses. The result
// is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// Written between double quotes with backslash escapes.
std::string quoted(std::string_view text) {
    return json::ordered_json(util::from_utf8_lossy(text)).dump(-1, ' ', false);
}

// The checks before any file is touched: each path in turn.
std::expected<std::vector<fs::path>, std::string> checked_paths(const fs::path& folder,
                                                                const std::vector<std::string>& paths) {
    // The results keep the order of `paths`, one for one, and jobs rely on that: rename reads
    // full[0] as the source and full[1] as the target. The first refused path ends the loop with
    // its own sentence.
    std::vector<fs::path> full;
    for (const std::string& p : paths) {
        auto inside = path_inside_folder(folder, p);
        if (!inside) return std::unexpected(std::move(inside.error()));
        full.push_back(std::move(*inside));
    }
    return full;
}

using CheckedPaths = std::expected<std::vector<fs::path>, std::string>;

// The folder, then the checks on the blocking pool: the full paths, for
// work that goes on elsewhere (a program, the file manager).
asio::awaitable<CheckedPaths> checked(sessions::SessionsManager& manager, std::vector<std::string> paths) {
    auto folder = co_await file_ops_folder(manager);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // The closure owns the folder and the paths, so the pool thread reads nothing that belongs to
    // the coroutine.
    auto check = [folder = std::move(*folder), paths = std::move(paths)] {
        return checked_paths(folder, paths);
    };
    co_return co_await manager.runtime().run_blocking(std::move(check));
}

// The work on the paths once they passed the checks.
using PathsJob = std::function<FileAnswer(const std::vector<fs::path>& full)>;

// The folder, then the checks and `job` on the blocking pool: the checks
// look at the folder, and a folder on a file system that stops answering
// must hold a pool thread, never an I/O thread.
asio::awaitable<FileAnswer> on_checked(sessions::SessionsManager& manager, std::vector<std::string> paths,
                                       PathsJob job) {
    auto folder = co_await file_ops_folder(manager);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // `job` runs only when the whole list passed: a rename with a bad target name never touches
    // its source. It follows the checks in the same pool task, with no return to the coroutine in
    // between.
    auto run = [folder = std::move(*folder), paths = std::move(paths), job = std::move(job)]() -> FileAnswer {
        auto full = checked_paths(folder, paths);
        if (!full) return std::unexpected(std::move(full.error()));
        return job(*full);
    };
    co_return co_await manager.runtime().run_blocking(std::move(run));
}

// Whether the real location of `full` (its existing part through links, the
// rest as written) has a ".git" component below the folder's real path.
bool resolves_into_git(const fs::path& folder, const fs::path& full) {
    std::error_code a, b;
    const fs::path real_folder = fs::canonical(folder, a);
    // The weak form is needed because an entry about to be created does not exist yet, and
    // fs::canonical would fail on it.
    const fs::path real = fs::weakly_canonical(full, b);
    // resolve_in_workspace has just resolved the path; a failure here is a race.
    if (a || b) return true;
    // With folder /w and a link /w/x leading to /w/.git, the path /w/x/hooks has the real path
    // /w/.git/hooks. Relative to /w that is ".git/hooks", and its first part gives the match.
    const fs::path rel = real.lexically_relative(real_folder);
    // A real path outside the folder starts with "..", and an empty result means no relative path
    // could be formed. Both get the refusing answer.
    if (rel.empty() || *rel.begin() == "..") return true;
    return std::ranges::any_of(rel, [](const fs::path& part) { return part == ".git"; });
}

}  // namespace

// A remote tab gets its own sentence, before its folder is looked at. Having no tab and having a
// tab without a folder end in the same refusal.
asio::awaitable<std::expected<fs::path, std::string>> file_ops_folder(sessions::SessionsManager& manager) {
    if (auto tab = co_await sessions::active_session(manager)) {
        auto state = co_await tab->state.read();
        if (state->remote) co_return std::unexpected(std::string(kLocalFoldersOnly));
        if (state->space) co_return *state->space;
    }
    co_return std::unexpected(std::string(kNoWorkspaceFolder));
}

// Judges the text first, part by part, so most bad paths are refused without a look at the disk;
// only then come the resolver and the link check. The order matters for the messages too, which
// show the path without its trailing slashes.
std::expected<fs::path, std::string> path_inside_folder(const fs::path& folder, std::string_view path) {
    const std::string_view trim = trimmed(path);
    if (trim.empty() || trim.starts_with('/'))
        return std::unexpected(fmt::format("{} is not a path inside the folder.", quoted(trim)));
    // Stays true until a real name has been seen, so that a "." can be told apart by its place:
    // "./a" is refused, "a/./b" goes through.
    bool first = true;
    // For "a//./b" the parts are "a", an empty one that is skipped, "." that is passed over, and
    // "b". When no slash is left, `rest` becomes empty and the loop ends after that part.
    for (std::string_view rest = trim; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..")
            return std::unexpected(fmt::format("{}: only plain paths inside the folder are allowed.", trim));
        if (part == ".") {
            if (first)
                return std::unexpected(
                    fmt::format("{}: only plain paths inside the folder are allowed.", trim));
            continue;
        }
        // Compares the whole part, at any depth: "sub/.git/config" is refused, ".gitignore" is
        // not.
        if (part == ".git") return std::unexpected(fmt::format("{}: .git is off limits.", trim));
        first = false;
    }
    auto resolved = workspace::resolve_in_workspace(folder, trim);
    if (!resolved) return std::unexpected(resolved.error().message());
    // A link inside the folder may lead into .git, where git finds programs to run.
    if (resolves_into_git(folder, *resolved))
        return std::unexpected(fmt::format("{}: .git is off limits.", trim));
    return std::move(*resolved);
}

namespace {

// Copies `source` (whose own metadata is `st`) to `target`; `claimed`: the
// target was made already, empty, by the caller.
std::expected<void, int> copy_entry(const fs::path& source, const struct stat& st, const fs::path& target,
                                    bool claimed) {
    // `st` comes from lstat, so a link to a folder takes the link branch below and is never walked
    // into.
    if (S_ISDIR(st.st_mode)) {
        if (!claimed && ::mkdir(target.c_str(), 0777) != 0) return std::unexpected(errno);
        DIR* dir = ::opendir(source.c_str());
        if (dir == nullptr) return std::unexpected(errno);
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // has to be zero before the loop.
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        // Saved before closedir, which may set errno itself.
        const int read_error = errno;
        ::closedir(dir);
        if (read_error != 0) return std::unexpected(read_error);
        // The names were collected and the directory closed before going down, so a deep tree does
        // not hold one open descriptor per level.
        for (const std::string& name : names) {
            struct stat child {};
            if (::lstat((source / name).c_str(), &child) != 0) return std::unexpected(errno);
            // Children are passed as unclaimed because only the top entry can have been made by
            // the caller. The first failure travels up through all levels unchanged.
            if (auto copied = copy_entry(source / name, child, target / name, false); !copied) return copied;
        }
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        // claim has already made the link with its destination, so nothing is left to fill in.
        if (claimed) return {};
        std::error_code ec;
        // The link's text is copied as it stands: a relative destination stays relative, and a
        // destination that is gone does not matter.
        const fs::path to = fs::read_symlink(source, ec);
        if (ec) return std::unexpected(ec.value());
        if (::symlink(to.c_str(), target.c_str()) != 0) return std::unexpected(errno);
        return {};
    }
    // Only regular files have content to copy: reading a FIFO or a device
    // could wait forever.
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    std::error_code ec;
    // Overwriting has to be allowed because a claimed target already exists as an empty file;
    // without it the copy would fail on the caller's own claim.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.value());
    return {};
}

// Makes the target empty and new (EEXIST when something is there), of the
// source's kind.
int claim(const fs::path& source, const struct stat& st, const fs::path& target) {
    if (S_ISDIR(st.st_mode)) return ::mkdir(target.c_str(), 0777) == 0 ? 0 : errno;
    // A link cannot be made empty and filled later, so it is created complete here, and copy_entry
    // then leaves a claimed link alone.
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path to = fs::read_symlink(source, ec);
        if (ec) return ec.value();
        return ::symlink(to.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    // O_EXCL together with O_CREAT also fails on a link whose destination is gone. Mode 0600 keeps
    // the file to its owner until the copy brings the source's permissions.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

std::expected<void, std::string> copy_recursive(const fs::path& source, const fs::path& target) {
    struct stat st {};
    // lstat, so that a source which is itself a link is copied as a link and not as what it points
    // to.
    if (::lstat(source.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    auto copied = copy_entry(source, st, target, false);
    if (!copied) return std::unexpected(os_error_text(copied.error()));
    return {};
}

// Splits the name into parent, stem and extension, then tries numbered names until claim gets one,
// and fills that with copy_entry. The answer is relative to the folder, like `path`.
std::expected<std::string, std::string> duplicate_path(const fs::path& folder, std::string_view path) {
    const fs::path full = TRY(path_inside_folder(folder, path));
    const std::string_view trim = trimmed(path);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return std::unexpected(failed(path, errno));

    const std::size_t slash = trim.rfind('/');
    // The parent keeps its slash, so the pieces join without a separator: "src/a.txt" gives "src/"
    // and "a.txt", while a name at the top gives an empty parent.
    const std::string parent = slash == std::string_view::npos ? "" : std::string(trim.substr(0, slash + 1));
    const std::string_view name = slash == std::string_view::npos ? trim : trim.substr(slash + 1);
    // "a.tar.gz" splits at the last dot and becomes "a.tar copy.gz". A leading dot starts no
    // extension, so ".env" becomes ".env copy", and a folder "v1.2" is not split at all: "v1.2
    // copy".
    std::string_view stem = name, extension;
    if (const std::size_t dot = name.rfind('.');
        !S_ISDIR(st.st_mode) && dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // Only what has content to copy gets a copy name: a FIFO or a device
    // would otherwise leave an empty file behind.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode))
        return std::unexpected(failed(trim, EINVAL));
    // The first try has no number, so the names run " copy", " copy 2" and on to " copy 999"
    // before giving up.
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        const std::string copy = n == 1 ? " copy" : fmt::format(" copy {}", n);
        std::string candidate = fmt::format("{}{}{}{}", parent, stem, copy, extension);
        // The new name passes the same checks as one from the caller, since something already
        // standing there may be a link that leads elsewhere.
        const fs::path target = TRY(path_inside_folder(folder, candidate));
        const int claimed = claim(full, st, target);
        // Only a taken name moves on to the next number. Another error, such as a parent that
        // cannot be written, would come back for every name and ends the attempt.
        if (claimed == EEXIST) continue;
        if (claimed != 0) return std::unexpected(failed(trim, claimed));
        // Only a regular file is removed again on failure; a folder keeps what was copied before
        // the error.
        if (auto copied = copy_entry(full, st, target, true); !copied) {
            // A file that could not be read leaves no empty copy.
            if (S_ISREG(st.st_mode)) ::unlink(target.c_str());
            return std::unexpected(failed(trim, copied.error()));
        }
        return candidate;
    }
    return std::unexpected(fmt::format("{}: too many copies already.", trim));
}

namespace {

// The file-system work of each command, once its paths passed the checks.
FileAnswer create_file_at(const fs::path& full, std::string_view path) {
    // With O_EXCL an existing file gives EEXIST and is neither opened nor truncated. The umask
    // takes its bits from 0666.
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(failed(path, errno));
    ::close(fd);
    return json::ordered_json(nullptr);
}

FileAnswer create_dir_at(const fs::path& full, std::string_view path) {
    // Makes only the last part of the path; a missing parent is reported as an error.
    if (::mkdir(full.c_str(), 0777) != 0) return std::unexpected(failed(path, errno));
    return json::ordered_json(nullptr);
}

// An error is returned only when the entry cannot be looked at. An entry with content, a link or a
// failed removal answers false.
FileAnswer discard_at(const fs::path& full, std::string_view path) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return std::unexpected(failed(path, errno));
    // rmdir refuses a folder that has entries, so the kernel itself makes the test for emptiness.
    if (S_ISDIR(st.st_mode)) return json::ordered_json(::rmdir(full.c_str()) == 0);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return json::ordered_json(::unlink(full.c_str()) == 0);
    return json::ordered_json(false);
}

FileAnswer rename_at(const fs::path& source, const fs::path& target, std::string_view from,
                     std::string_view to) {
    struct stat st {};
    // lstat also finds a link whose destination is gone. fs::canonical then fails on it and the
    // name counts as taken.
    if (::lstat(target.c_str(), &st) == 0) {
        // Only the entry itself may stand at the target (a rename to its own name).
        std::error_code a, b;
        const fs::path s = fs::canonical(source, a), t = fs::canonical(target, b);
        if (a || b || s != t) return std::unexpected(fmt::format("{} already exists.", to));
    }
    if (::rename(source.c_str(), target.c_str()) != 0) return std::unexpected(failed(from, errno));
    return json::ordered_json(nullptr);
}

// A link counts as present even when its destination is gone, because the entry itself is what
// goes to the Trash.
std::expected<void, std::string> entry_exists(const fs::path& full, std::string_view path) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return std::unexpected(failed(path, errno));
    return {};
}

}  // namespace

// With g++ 12 a coroutine's arguments are named before the co_await: its
// temporaries are otherwise destroyed twice.
asio::awaitable<FileAnswer> create_workspace_file(sessions::SessionsManager& manager, std::string path) {
    // The job takes its own copy of `path` for error messages and must be built before the next
    // line moves the string away.
    PathsJob job = [path](const std::vector<fs::path>& full) { return create_file_at(full[0], path); };
    std::vector<std::string> paths{std::move(path)};
    co_return co_await on_checked(manager, std::move(paths), std::move(job));
}

asio::awaitable<FileAnswer> create_workspace_dir(sessions::SessionsManager& manager, std::string path) {
    PathsJob job = [path](const std::vector<fs::path>& full) { return create_dir_at(full[0], path); };
    std::vector<std::string> paths{std::move(path)};
    co_return co_await on_checked(manager, std::move(paths), std::move(job));
}

asio::awaitable<FileAnswer> discard_new_workspace_path(sessions::SessionsManager& manager, std::string path) {
    PathsJob job = [path](const std::vector<fs::path>& full) { return discard_at(full[0], path); };
    std::vector<std::string> paths{std::move(path)};
    co_return co_await on_checked(manager, std::move(paths), std::move(job));
}

asio::awaitable<FileAnswer> rename_workspace_path(sessions::SessionsManager& manager, std::string from,
                                                  std::string to) {
    // Both names are kept because the messages differ: an occupied target is reported under `to`,
    // a failed rename under `from`.
    PathsJob job = [from, to](const std::vector<fs::path>& full) {
        return rename_at(full[0], full[1], from, to);
    };
    std::vector<std::string> paths{std::move(from), std::move(to)};
    co_return co_await on_checked(manager, std::move(paths), std::move(job));
}

asio::awaitable<FileAnswer> duplicate_workspace_path(sessions::SessionsManager& manager, std::string path) {
    auto folder = co_await file_ops_folder(manager);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // duplicate_path does the checks for the source and for the copy names, so on_checked is not
    // used here.
    auto job = [folder = std::move(*folder), path = std::move(path)] { return duplicate_path(folder, path); };
    auto copy = co_await manager.runtime().run_blocking(std::move(job));
    if (!copy) co_return std::unexpected(std::move(copy.error()));
    co_return json::ordered_json(std::move(*copy));
}

asio::awaitable<FileAnswer> trash_workspace_path(sessions::SessionsManager& manager, std::string path) {
    // Copied, not moved: `path` is still needed for the messages below.
    std::vector<std::string> paths{path};
    auto checked_full = co_await checked(manager, std::move(paths));
    if (!checked_full) co_return std::unexpected(std::move(checked_full.error()));
    // One path went in, so a successful check holds exactly one and front() is valid.
    const fs::path full = std::move(checked_full->front());
    // Looking first gives a missing entry the system's own message, before any program is searched
    // for or started.
    auto look = [full, path] { return entry_exists(full, path); };
    if (auto there = co_await manager.runtime().run_blocking(std::move(look)); !there)
        co_return std::unexpected(std::move(there.error()));

    process::Command cmd;
    // Has to be set before the lookup, which searches with this same environment.
    cmd.env = process::Environment::current();
    auto gio = process::resolve_program("gio", cmd.env);
    if (!gio) {
        // Only "no such file" means that gio is not installed; other lookup failures keep their
        // own text.
        if (gio.error().kind() == CoreError::Kind::Io && gio.error().io_error().errnum == ENOENT)
            co_return std::unexpected(std::string(kTrashNeedsGio));
        co_return std::unexpected("gio: " + file_error_text(gio.error()));
    }
    cmd.program = std::move(*gio);
    // "--" ends the options, so the path is never read as one.
    cmd.args = {"trash", "--", full.string()};
    auto ran = co_await process::async_output(std::move(cmd));
    if (!ran) co_return std::unexpected("gio: " + file_error_text(ran.error()));
    // gio ran but refused: its standard error, trimmed, becomes the reason.
    if (!ran->status.success())
        co_return std::unexpected(fmt::format("{}: {}", path, util::trim(ran->err.text())));
    co_return json::ordered_json(nullptr);
}

// Only checks the path and returns it. No lstat is made here, and nothing is opened.
asio::awaitable<std::expected<fs::path, std::string>> reveal_target(sessions::SessionsManager& manager,
                                                                    std::string path) {
    std::vector<std::string> paths{std::move(path)};
    auto full = co_await checked(manager, std::move(paths));
    if (!full) co_return std::unexpected(std::move(full.error()));
    co_return std::move(full->front());
}

}  // namespace trelvin::app::files
