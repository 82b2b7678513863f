#include "confine/places.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::confine {
namespace fs = std::filesystem;
namespace {

// Settings the agent programs read from the folder they work in.
// Settings the agent programs read from the folder they work in; the
// folders are made empty when missing (git shows no empty folder).
constexpr std::array<std::string_view, 6> kAgentSettings = {".trelvin", ".claude", ".codex",
                                                            ".cursor",  ".gemini", ".opencode"};
// A file: an empty one is not valid JSON and a link shows in git status.
constexpr std::string_view kAgentSettingsFile = ".mcp.json";

// What stands in for a missing place: a folder, an empty file, a link to
// nothing, a git pointer to its own folder, or nothing at all.
enum class Stand { Folder, EmptyFile, Absent, Itself, Never };

struct HomePlace {
    std::string_view path;
    Stand stand;
};

// The home folder's start-up places; bash's login files are handled apart
// (it reads the first of them that exists).
constexpr std::array<HomePlace, 23> kHomePlaces = {{
    {".bashrc", Stand::EmptyFile},
    {".bash_logout", Stand::EmptyFile},
    {".bashrc.d", Stand::Folder},
    {".zshrc", Stand::EmptyFile},
    {".zshenv", Stand::EmptyFile},
    {".zprofile", Stand::EmptyFile},
    {".zlogin", Stand::EmptyFile},
    {".zlogout", Stand::EmptyFile},
    {".config/fish", Stand::Folder},
    {".xprofile", Stand::EmptyFile},
    {".xinitrc", Stand::Absent},
    {".xsession", Stand::Absent},
    {".xsessionrc", Stand::EmptyFile},
    {".pam_environment", Stand::EmptyFile},
    {".config/autostart", Stand::Folder},
    {".config/environment.d", Stand::Folder},
    {".config/systemd/user", Stand::Folder},
    {".local/share/systemd/user", Stand::Folder},
    {".gitconfig", Stand::EmptyFile},
    {".config/git", Stand::Folder},
    {".ssh/authorized_keys", Stand::EmptyFile},
    {".ssh/config", Stand::EmptyFile},
    // sshd skips its own xauth step when this exists.
    {".ssh/rc", Stand::Absent},
}};

constexpr std::array<std::string_view, 3> kBashLogin = {".bash_profile", ".bash_login", ".profile"};

bool under(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.starts_with(folder) &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A bind of the path as it is now (what the kept namespaces are keyed by).
void push(ProtectedPlaces& out, const fs::path& path, bool read_only, bool pin = false) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st = {};
    out.binds.push_back({path, read_only, pin, st.st_dev, st.st_ino});
}

// Where the links for absent places point: a folder of the data folder,
// itself read-only inside the boundary. The person who later writes the
// place through the link makes it there, and it counts from then on.
fs::path absent_target(const fs::path& place) {
    std::string name = place.lexically_relative(paths::home_dir()).string();
    if (name.empty() || name.starts_with("..")) name = place.filename().string();
    std::replace(name.begin(), name.end(), '/', '_');
    return paths::data_dir() / "absent" / name;
}

// Parents are made private to the owner: `.ssh` must be, the others do
// not mind.
bool make(const fs::path& path, Stand stand) {
    std::error_code error;
    const fs::path parent = path.parent_path();
    if (!present(parent)) {
        fs::create_directories(parent, error);
        if (error) return false;
        ::chmod(parent.c_str(), 0700);
    }
    if (stand == Stand::Folder) return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
    if (stand == Stand::Absent) {
        const fs::path target = absent_target(path);
        fs::create_directories(target.parent_path(), error);
        if (error) return false;
        return ::symlink(target.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST;
    bool ok = true;
    if (stand == Stand::Itself) {
        constexpr std::string_view here = ".\n";
        ok = ::write(fd, here.data(), here.size()) == static_cast<ssize_t>(here.size());
    }
    ::close(fd);
    if (!ok) ::unlink(path.c_str());
    return ok;
}

// One lstat for a place that is there, as most are at every start.
void add(ProtectedPlaces& out, const fs::path& path, Stand stand) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 &&
        (stand == Stand::Never || !make(path, stand) || ::lstat(path.c_str(), &st) != 0)) {
        out.uncovered.push_back(path);
        return;
    }
    const bool link = S_ISLNK(st.st_mode);
    out.binds.push_back({path, true, link, st.st_dev, st.st_ino});
    if (!link) return;
    // A link: kept where it is, and what it leads to kept as it is. Most
    // lead nowhere (the stand-ins): one stat tells, before the walk.
    struct stat led {};
    if (::stat(path.c_str(), &led) != 0) return;
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    if (!error) push(out, target, true);
}

// The folder a `.git` file points at ("gitdir: …"), relative to the file.
std::optional<fs::path> pointed_git_dir(const fs::path& dot_git) {
    auto text = util::read_regular_file(dot_git, 4096);
    if (!text) return std::nullopt;
    std::string_view line = util::trim(*text);
    if (!line.starts_with("gitdir:")) return std::nullopt;
    fs::path dir(std::string(util::trim(line.substr(7))));
    return dir.is_absolute() ? dir : dot_git.parent_path() / dir;
}

// The folder's `.git` and the git places behind it. A `.git` folder is
// bound writable onto itself so it cannot be moved aside and made anew; a
// `.git` file (a linked worktree, a submodule) is bound read-only, as is the
// pointer to a common folder, or either could lead git to a configuration
// of the program's own. A plain repository has no such pointer: one to
// the repository's own folder stands in (git fails on an empty one or a
// link to nothing). No `.git`: an empty folder stands in, read-only, so no
// repository of the program's making appears here.
void add_git_places(ProtectedPlaces& out, const fs::path& folder) {
    const fs::path dot_git = folder / ".git";
    struct stat st {};
    // A `.git` folder without HEAD is none to git: kept as it is, the
    // stand-in included.
    if (::lstat(dot_git.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && !present(dot_git / "HEAD"))) {
        add(out, dot_git, Stand::Folder);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        out.binds.push_back({dot_git, false, false, st.st_dev, st.st_ino});
        add(out, dot_git / "commondir", Stand::Itself);
    } else {
        add(out, dot_git, Stand::Never);
        if (auto dir = pointed_git_dir(dot_git)) {
            std::error_code error;
            if (fs::is_directory(*dir, error)) push(out, *dir, false);
            if (present(*dir / "commondir")) add(out, *dir / "commondir", Stand::Never);
        }
    }
    const std::vector<fs::path> places = git_places(folder);
    if (!places.empty() && places.front().parent_path() != dot_git) {
        std::error_code error;
        const fs::path common = places.front().parent_path();
        if (fs::is_directory(common, error)) push(out, common, false);
    }
    for (const fs::path& place : places) {
        // A worktree's own config only counts once git made it.
        const bool optional = place.filename() == "config.worktree";
        if (optional && !present(place)) continue;
        add(out, place, place.filename() == "config" || optional ? Stand::Never : Stand::Folder);
    }
}

}  // namespace

std::vector<fs::path> git_places(const fs::path& folder) {
    const fs::path dot_git = folder / ".git";
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0) return {};
    fs::path dir = dot_git;
    if (S_ISREG(st.st_mode)) {
        auto pointed = pointed_git_dir(dot_git);
        if (!pointed) return {};
        dir = *pointed;
    } else if (!S_ISDIR(st.st_mode)) {
        return {};
    }
    // Git takes the common folder from `commondir` in a plain repository
    // too, when one is there.
    fs::path common = dir;
    if (auto back = util::read_regular_file(dir / "commondir", 4096)) {
        fs::path rel(std::string(util::trim(*back)));
        const fs::path named = rel.is_absolute() ? rel : dir / rel;
        // The stand-in names the folder itself.
        std::error_code error;
        if (!fs::equivalent(named, dir, error)) common = named;
    }
    return {common / "config", common / "hooks", common / "info", dir / "config.worktree"};
}

ProtectedPlaces prepare_protected_places(const std::optional<fs::path>& folder) {
    ProtectedPlaces out;
    const fs::path config = paths::config_dir(), data = paths::data_dir();
    add(out, config, Stand::Folder);
    add(out, data, Stand::Folder);
    const fs::path home = paths::home_dir();
    for (const HomePlace& place : kHomePlaces) add(out, home / place.path, place.stand);
    // Bash reads the first login file that exists: an empty one made
    // before it would hide it, so the missing ones are links to nothing.
    for (std::string_view name : kBashLogin) add(out, home / name, Stand::Absent);
    if (folder) {
        std::error_code error;
        const fs::path inside = fs::weakly_canonical(*folder, error);
        for (const fs::path& place : {config, data}) {
            const fs::path real = fs::weakly_canonical(place, error);
            if (!error && under(inside.string(), real.string())) push(out, *folder, false);
        }
        add_git_places(out, *folder);
        for (std::string_view name : kAgentSettings) add(out, *folder / name, Stand::Folder);
        add(out, *folder / kAgentSettingsFile, Stand::Never);
    }
    return out;
}

}  // namespace trelvin::confine
