/*
 * Derives the program's folders and the service address from environment variables, through one
 * reader that treats invalid UTF-8 like an unset variable. The configuration, data and start-up
 * paths all build on the same home folder, so without a usable HOME they become relative to the
 * working directory.
 */
#include "paths/paths.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::paths {
namespace {

// The view points into the environment's own storage, so callers copy it at once. A variable set
// to nothing comes back as an empty view, not as none.
std::optional<std::string_view> utf8_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string_view text(v);
    if (!util::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path home_dir() { return std::filesystem::path(utf8_env("HOME").value_or(".")); }

std::filesystem::path config_dir() { return home_dir() / ".config" / "trelvin"; }

std::filesystem::path data_dir() { return home_dir() / ".local" / "share" / "trelvin"; }

std::vector<std::filesystem::path> startup_places() {
    // The size must match the entries: one too large would leave an empty name at the end, and
    // joining that to home would list the home folder itself.
    static constexpr std::array<std::string_view, 24> kPlaces = {
        // Shells.
        ".profile", ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".bashrc.d", ".zshrc",
        ".zshenv", ".zprofile", ".zlogin", ".zlogout", ".config/fish",
        // The desktop session.
        ".xprofile", ".xinitrc", ".xsession", ".xsessionrc", ".pam_environment", ".config/autostart",
        ".config/environment.d", ".config/systemd/user", ".local/share/systemd/user",
        // git and ssh.
        ".gitconfig", ".config/git", ".ssh"};
    const std::filesystem::path home = home_dir();
    std::vector<std::filesystem::path> out;
    out.reserve(kPlaces.size());
    for (std::string_view place : kPlaces) out.push_back(home / place);
    return out;
}

std::string service_base_url() {
    return std::string(utf8_env("TRELVIN_BASE_URL").value_or(kDefaultServiceBaseUrl));
}

void restrict_to_owner(const std::filesystem::path& file) {
    // Only an interrupted call is repeated; any other failure ends the loop.
    while (::chmod(file.c_str(), 0600) != 0 && errno == EINTR) {
    }
}

void remove_leftover_temporaries() {
    // Two levels: the state files sit in these folders and their direct
    // folders (chats/, agents/); worktrees below are the person's projects.
    constexpr int kDepth = 1;
    util::remove_dead_temporaries_below(config_dir(), kDepth);
    util::remove_dead_temporaries_below(data_dir(), kDepth);
}

}  // namespace trelvin::paths
