#include "ssh/multiplex.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace trelvin::ssh {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketName = "trelvin-%C";

std::optional<std::string> fitting(const fs::path& folder) {
    std::string path = (folder / kSocketName).string();
    if (path.size() > kMaxControlPathBytes) return std::nullopt;
    return path;
}

std::optional<std::string> in_ssh_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    const fs::path dir = fs::path(home) / ".ssh";
    std::error_code ec;
    fs::file_status st = fs::status(dir, ec);
    if (ec) {
        fs::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
        st = fs::status(dir, ec);
    }
    if (!fs::is_directory(st)) return std::nullopt;
    return fitting(dir);
}

// Only a runtime folder that is ours and closed to everybody else.
std::optional<std::string> in_runtime_folder() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run == nullptr || run[0] != '/') return std::nullopt;
    struct stat st {};
    if (::lstat(run, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::nullopt;
    return fitting(run);
}

}  // namespace

std::optional<std::string> control_path() {
    if (auto p = in_ssh_folder()) return p;
    return in_runtime_folder();
}

std::vector<std::string> ssh_multiplex_args() {
    auto path = control_path();
    if (!path) return {};
    return {"-o", "ControlMaster=auto", "-o", "ControlPath=" + *path, "-o", "ControlPersist=60"};
}

}  // namespace trelvin::ssh
