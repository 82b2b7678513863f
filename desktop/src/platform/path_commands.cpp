/*
 * Answers the front-end's path questions: pure text operations on "/"-separated paths, and the
 * lookup of standard folders. The text operations share one splitter that resolves "." and ".."
 * without looking at the disk, so the paths need not exist. Standard folders come from a table of
 * functions that read the environment, the user-dirs.dirs file or the application's own paths at
 * the time of the call. Each command first checks the size and content of the paths it receives,
 * then passes them to the public functions at the end, which do not repeat those checks.
 */
#include "platform/path_commands.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;

// The parts of a path between separators, "." and ".." resolved; ".."
// climbs above the start only when the path is relative.
std::vector<std::string_view> resolved_parts(std::string_view path, bool absolute) {
    // The parts are views into `path`, so its text must outlive them. The relative "a/../../b"
    // gives "..", "b": "a" is cancelled and the second ".." is kept. The absolute "/../b" gives
    // just "b".
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // Searching from `path.size()` is still valid and yields an empty part, which is skipped. `at`
    // then becomes size + 1, which ends the loop, also for an empty path.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A kept ".." is not a folder name that another ".." could cancel, so "../.." stays
            // two steps up.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// Adds no separator at either end; callers put back the leading or trailing "/" they need.
std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// The path without its trailing separators (the root stays "/").
std::string_view without_trailing(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// "/a/b/" gives "b", while the root and the empty path have no last part and give an empty text.
std::string_view last_part(std::string_view path) {
    path = without_trailing(path);
    if (path == "/") return {};
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::expected<void, std::string> check_text(std::string_view path) {
    if (path.size() > kMaxPathText)
        return std::unexpected(fmt::format("A path is at most {} bytes long.", kMaxPathText));
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("A path cannot hold a NUL character."));
    return {};
}

std::expected<void, std::string> check_parts(const std::vector<std::string>& parts) {
    if (parts.size() > kMaxPathParts)
        return std::unexpected(fmt::format("At most {} paths can be joined at once.", kMaxPathParts));
    // Every part is checked on its own, so together with the limit on their number this also
    // bounds the length of the joined text.
    for (const auto& p : parts) TRY_VOID(check_text(p));
    return {};
}

// ---- Standard folders ----

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // Testing the first byte also turns away a variable that is set but empty, because that byte
    // is then the closing NUL.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::expected<fs::path, std::string> home() {
    if (auto h = absolute_env("HOME")) return *h;
    return std::unexpected(std::string("HOME is not set to an absolute path."));
}

// An XDG base folder: its variable when that holds an absolute path, else
// its place under HOME.
std::expected<fs::path, std::string> base_folder(const char* variable, const char* below_home) {
    if (auto v = absolute_env(variable)) return *v;
    // HOME is read only when the variable gave nothing usable, so an absolute XDG variable works
    // even without HOME.
    return TRY(home()) / below_home;
}

// An error passes through unchanged, so the caller still learns which variable was missing.
std::expected<fs::path, std::string> below(std::expected<fs::path, std::string> folder, const char* name) {
    if (folder) *folder /= name;
    return folder;
}

constexpr std::size_t kMaxUserDirsFile = 64 * 1024;

// A user folder as user-dirs.dirs names it: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::expected<fs::path, std::string> user_folder(std::string_view key, std::string_view name) {
    const fs::path file = TRY(base_folder("XDG_CONFIG_HOME", ".config")) / "user-dirs.dirs";
    auto text = util::read_regular_file(file, kMaxUserDirsFile);
    // One message serves both cases: the file could not be read, or it holds no usable line for
    // the key.
    const std::string unset = fmt::format("This computer names no {} folder (in {}).", name, file.string());
    if (!text) return std::unexpected(unset);
    std::optional<fs::path> found;
    std::string_view rest = *text;
    while (!rest.empty()) {
        // On a last line without a line break `end` is npos: `line` takes all that is left and
        // `rest` becomes empty, which ends the loop.
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The "=" must follow the key at once, so a longer key that begins with the same letters
        // is not taken for this one. The size test keeps that index in range.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        // At least two characters are required, so that a lone quote does not count as both the
        // opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) {
            // "$HOME/Downloads" leaves "/Downloads", and "$HOME" alone means the home folder.
            // "$HOMEwork" is skipped, as no separator follows the variable. The leading "/" is cut
            // off because appending an absolute path would replace the home folder instead of
            // extending it.
            const std::string_view below = value.substr(5);
            if (!below.empty() && below.front() != '/') continue;
            found = below.empty() ? TRY(home()) : TRY(home()) / std::string(below.substr(1));
        } else if (value.starts_with('/')) {
            found = fs::path(std::string(value));
        }
    }
    // The loop does not stop at a match, so the last usable line for the key decides.
    if (!found) return std::unexpected(unset);
    return *found;
}

// `where` is a plain function pointer, so the table's lambdas cannot capture anything. A folder is
// looked up only when it is asked for, and afresh each time.
struct Directory {
    std::string_view name;
    std::expected<fs::path, std::string> (*where)();
};

// The size must equal the number of entries: more would not compile, and fewer would leave entries
// with an empty name and a null function. The order here is also the order in which the error for
// an unknown name lists the folders.
constexpr std::array<Directory, 23> directories{{
    {"home", [] { return home(); }},
    {"config", [] { return base_folder("XDG_CONFIG_HOME", ".config"); }},
    {"data", [] { return base_folder("XDG_DATA_HOME", ".local/share"); }},
    {"localData", [] { return base_folder("XDG_DATA_HOME", ".local/share"); }},
    {"cache", [] { return base_folder("XDG_CACHE_HOME", ".cache"); }},
    {"font", [] { return below(base_folder("XDG_DATA_HOME", ".local/share"), "fonts"); }},
    {"executable", [] { return base_folder("XDG_BIN_HOME", ".local/bin"); }},
    {"runtime",
     []() -> std::expected<fs::path, std::string> {
         // This folder has no substitute under HOME, so without the variable the lookup fails.
         if (auto v = absolute_env("XDG_RUNTIME_DIR")) return *v;
         return std::unexpected(std::string("XDG_RUNTIME_DIR is not set to an absolute path."));
     }},
    {"temp",
     []() -> std::expected<fs::path, std::string> { return absolute_env("TMPDIR").value_or("/tmp"); }},
    {"desktop", [] { return user_folder("XDG_DESKTOP_DIR", "desktop"); }},
    {"document", [] { return user_folder("XDG_DOCUMENTS_DIR", "documents"); }},
    {"download", [] { return user_folder("XDG_DOWNLOAD_DIR", "download"); }},
    {"audio", [] { return user_folder("XDG_MUSIC_DIR", "music"); }},
    {"picture", [] { return user_folder("XDG_PICTURES_DIR", "pictures"); }},
    {"public", [] { return user_folder("XDG_PUBLICSHARE_DIR", "public"); }},
    {"template", [] { return user_folder("XDG_TEMPLATES_DIR", "templates"); }},
    {"video", [] { return user_folder("XDG_VIDEOS_DIR", "videos"); }},
    {"appConfig", []() -> std::expected<fs::path, std::string> { return paths::config_dir(); }},
    {"appData", []() -> std::expected<fs::path, std::string> { return paths::data_dir(); }},
    {"appLocalData", []() -> std::expected<fs::path, std::string> { return paths::data_dir(); }},
    {"appCache", [] { return below(base_folder("XDG_CACHE_HOME", ".cache"), "trelvin"); }},
    {"appLog",
     []() -> std::expected<fs::path, std::string> {
         // The name stays in the table so that asking for it gives this reason, not the error for
         // an unknown folder.
         return std::unexpected(std::string("Trelvin keeps no log folder: it reports on standard error."));
     }},
    {"resource",
     []() -> std::expected<fs::path, std::string> {
         return std::unexpected(
             std::string("Trelvin has no resource folder: its front-end is built into the program."));
     }},
}};

// ---- Commands ----

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;

CommandResult basename(std::string path, std::optional<std::string> ext) {
    TRY_VOID(check_text(path));
    return basename_of(path, ext.value_or(""));
}

CommandResult dirname(std::string path) {
    TRY_VOID(check_text(path));
    return dirname_of(path);
}

CommandResult extname(std::string path) {
    TRY_VOID(check_text(path));
    return extname_of(path);
}

CommandResult is_absolute(std::string path) {
    TRY_VOID(check_text(path));
    return path.starts_with('/');
}

CommandResult join(std::vector<std::string> paths) {
    TRY_VOID(check_parts(paths));
    return join_paths(paths);
}

CommandResult normalize(std::string path) {
    TRY_VOID(check_text(path));
    return normalize_path(path);
}

CommandResult resolve(std::vector<std::string> paths) {
    TRY_VOID(check_parts(paths));
    // With the error code, an unreadable working folder becomes a failed command instead of an
    // exception.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected("The working folder cannot be read: " + ec.message());
    return resolve_paths(paths, cwd.string());
}

CommandResult directory(std::string directory, std::optional<std::string> path) {
    // Only the path needs this check; the folder's name is just compared with the table.
    if (path) TRY_VOID(check_text(*path));
    auto found = resolve_directory(directory, path);
    if (!found) return std::unexpected(std::move(found.error()));
    return found->string();
}

constexpr StaticCommandTable path_plugin{std::array{
    command<body<&basename>>("basename", sync, none, "path", "ext"),
    command<body<&dirname>>("dirname", sync, none, "path"),
    command<body<&extname>>("extname", sync, none, "path"),
    command<body<&is_absolute>>("is_absolute", sync, none, "path"),
    command<body<&join>>("join", sync, none, "paths"),
    command<body<&normalize>>("normalize", sync, none, "path"),
    command<body<&resolve>>("resolve", sync, none, "paths"),
    command<body<&directory>>("resolve_directory", sync, none, "directory", "path"),
}};

}  // namespace

// "/a/../b/" resolves to "b", gets its trailing separator back and ends as "/b/". A relative path
// that cancels itself out, such as "a/..", becomes ".".
std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::string out = joined(resolved_parts(path, absolute));
    if (out.empty() && !absolute) out = ".";
    // For the root `out` is still empty, and adding the separator here would turn "/" into "//".
    if (!out.empty() && trailing) out += '/';
    return absolute ? "/" + out : out;
}

// A later part that begins with "/" does not start over: "a" and "/b" become "a//b", which
// normalizes to "a/b". Empty parts are skipped, so a leading one does not make the result
// absolute.
std::string join_paths(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!all.empty()) all += '/';
        all += p;
    }
    return all.empty() ? "." : normalize_path(all);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string path;
    bool absolute = false;
    // Runs from the last part backwards and stops at the first absolute one: for "/x", "/a", "b"
    // it builds "b", then "/a/b", and never looks at "/x".
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        path = path.empty() ? *it : *it + "/" + path;
        absolute = it->front() == '/';
    }
    // With no parts, or only empty ones, this leaves the working folder itself.
    if (!absolute) path = std::string(cwd) + "/" + path;
    // A trailing separator is lost here, unlike in normalize_path.
    return "/" + joined(resolved_parts(path, true));
}

std::string dirname_of(std::string_view path) {
    if (path.empty()) return ".";
    const std::string_view trimmed = without_trailing(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // "/a//b" gives "/a": the separators before the last part go with it.
    const std::string_view dir = without_trailing(trimmed.substr(0, slash));
    // For "/a" nothing is left before the separator, which means the root. "a/" was already
    // answered with "." above, since trimming removed its only separator.
    return dir.empty() ? "/" : std::string(dir);
}

std::string basename_of(std::string_view path, std::string_view ext) {
    std::string_view base = last_part(path);
    // The name must be longer than the extension, so "a.txt" without ".txt" gives "a", but a file
    // called ".txt" keeps its name.
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
    return std::string(base);
}

std::string extname_of(std::string_view path) {
    const std::string_view base = last_part(path);
    const auto dot = base.rfind('.');
    // A dot in first place marks a hidden file, not an extension, so ".profile" gives nothing.
    // ".." needs its own test because its last dot is in second place. "a.tar.gz" gives ".gz".
    if (dot == std::string_view::npos || dot == 0 || base == "..") return {};
    return std::string(base.substr(dot));
}

std::expected<fs::path, std::string> resolve_directory(std::string_view directory,
                                                       const std::optional<std::string>& path) {
    const Directory* found = nullptr;
    for (const auto& d : directories)
        if (d.name == directory) found = &d;
    if (found == nullptr) {
        std::string names;
        for (const auto& d : directories) names += (names.empty() ? "" : ", ") + std::string(d.name);
        // The unknown name is cut to 64 bytes to keep the message short, and {:?} quotes it with
        // control characters escaped.
        return std::unexpected(fmt::format("There is no standard folder {:?}; the folders are {}.",
                                           std::string(directory.substr(0, 64)), names));
    }
    fs::path folder = TRY(found->where());
    if (!path || path->empty()) return folder;
    // Appending an absolute path would replace the folder altogether.
    if (path->front() == '/')
        return std::unexpected(fmt::format("{:?} is not a path inside a folder.", *path));
    // Normalizing first brings any climb to the front: "a/../../b" becomes "../b" and is refused,
    // while "a/../b" becomes "b" and passes. Comparing with "../" rather than ".." still allows a
    // name such as "..b".
    const std::string inside = normalize_path(*path);
    if (inside == ".." || inside.starts_with("../"))
        return std::unexpected(fmt::format("{:?} leads out of the folder.", *path));
    // A path that resolves to the folder itself returns it as it is, without a "." appended.
    return inside == "." || inside == "./" ? folder : folder / inside;
}

CommandTable path_command_table() {
    static constexpr CommandTable table = path_plugin.table();
    return table;
}

}  // namespace trelvin::desktop
