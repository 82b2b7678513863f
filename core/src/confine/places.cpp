#include "confine/places.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::array<std::string_view, 7> kAgentSettings = {".trelvin", ".claude",   ".codex",   ".cursor",
                                                            ".gemini",  ".opencode", ".mcp.json"};

enum class Stand { Folder, EmptyFile, Never };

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
    {".xinitrc", Stand::Never},
    {".xsession", Stand::Never},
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
    {".ssh/rc", Stand::Never},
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST;
    ::close(fd);
    return true;
}

void add(ProtectedPlaces& out, const fs::path& path, Stand stand) {
    if (present(path) || (stand != Stand::Never && make(path, stand)))
        out.binds.push_back({path, true});
    else
        out.uncovered.push_back(path);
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

}  // namespace

std::vector<fs::path> git_places(const fs::path& folder) {
    const fs::path dot_git = folder / ".git";
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0) return {};
    fs::path common = dot_git;
    std::vector<fs::path> out;
    if (S_ISREG(st.st_mode)) {
        auto dir = pointed_git_dir(dot_git);
        if (!dir) return {};
        common = *dir;
        if (auto back = util::read_regular_file(*dir / "commondir", 4096)) {
            fs::path rel(std::string(util::trim(*back)));
            common = rel.is_absolute() ? rel : *dir / rel;
        }
        out.push_back(*dir / "config.worktree");
    } else if (!S_ISDIR(st.st_mode)) {
        return {};
    }
    out.insert(out.begin(), {common / "config", common / "hooks", common / "info"});
    return out;
}

ProtectedPlaces prepare_protected_places(const std::optional<fs::path>& folder) {
    ProtectedPlaces out;
    const fs::path config = paths::config_dir(), data = paths::data_dir();
    add(out, config, Stand::Folder);
    add(out, data, Stand::Folder);
    const fs::path home = paths::home_dir();
    for (const HomePlace& place : kHomePlaces) add(out, home / place.path, place.stand);
    // Bash reads the first login file that exists: one made before it
    // would hide it, one made after it changes nothing.
    bool seen = false;
    bool none = true;
    for (std::string_view name : kBashLogin) none = none && !present(home / name);
    for (std::string_view name : kBashLogin) {
        const bool here = present(home / name);
        add(out, home / name, seen || none ? Stand::EmptyFile : Stand::Never);
        seen = seen || here;
    }
    if (folder) {
        std::error_code error;
        const fs::path inside = fs::weakly_canonical(*folder, error);
        for (const fs::path& place : {config, data}) {
            const fs::path real = fs::weakly_canonical(place, error);
            if (!error && under(inside.string(), real.string())) out.binds.push_back({*folder, false});
        }
        const bool repository = present(*folder / ".git");
        for (const fs::path& place : git_places(*folder)) {
            // A worktree's own config only counts once git made it.
            const bool optional = place.filename() == "config.worktree";
            if (optional && !present(place)) continue;
            add(out, place, place.filename() == "config" || optional ? Stand::Never : Stand::Folder);
        }
        if (!repository) out.uncovered.push_back(*folder / ".git");
        // Not made when missing: they would litter every folder.
        for (std::string_view name : kAgentSettings) {
            if (present(*folder / name))
                out.binds.push_back({*folder / name, true});
            else
                out.uncovered.push_back(*folder / name);
        }
    }
    return out;
}

}  // namespace trelvin::confine
