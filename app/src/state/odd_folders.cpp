#include "state/odd_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "util/notices.hpp"

namespace trelvin::app::state {
namespace {

// Why the path is no folder that can be read; none when it is one, or is
// not there at all. Opened without blocking: a FIFO never holds the start.
std::optional<std::string> not_readable_folder(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    if (::access(path.c_str(), R_OK | X_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace

void say_odd_state_folders(const std::filesystem::path& config) {
    struct Folder {
        std::string_view name;
        std::string_view skipped;
    };
    static constexpr Folder kFolders[] = {
        {"skills", "the skills in it are not offered"},
        // Its marks turn skills off: unread, those skills may be in use.
        {"skills-off", "the skills turned off in it may be in use"},
        {"workflows", "the workflows in it are not listed"},
    };
    for (const Folder& folder : kFolders) {
        const std::filesystem::path path = config / folder.name;
        const auto why = not_readable_folder(path);
        if (!why) continue;
        std::fputs(fmt::format("warning: {} cannot be read as a folder ({}); {}\n", path.string(), *why,
                               folder.skipped)
                       .c_str(),
                   stderr);
        util::tell_person(
            "state-folder:" + path.string(),
            fmt::format("{} in the configuration folder cannot be read as a folder ({}), so {}.", folder.name,
                        *why, folder.skipped),
            path.string());
    }
}

}  // namespace trelvin::app::state
