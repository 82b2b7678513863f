#include "testing/processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

namespace trelvin::testing {

namespace fs = std::filesystem;

namespace {

// A /proc file's text, empty when it cannot be read. The process may end
// between the listing and the read, which then fails with ESRCH: the
// standard streams turn that into an exception.
std::string read_proc(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The first line of a process's stat file, empty when it is gone.
std::string stat_line(const fs::path& path) {
    std::string text = read_proc(path);
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

bool process_gone(pid_t pid) {
    const std::string text = stat_line("/proc/" + std::to_string(pid) + "/stat");
    if (text.empty()) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

pid_t parent_of(pid_t pid) {
    const std::string text = stat_line("/proc/" + std::to_string(pid) + "/stat");
    if (text.empty()) return 0;
    // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) return 0;
    const auto start = text.find(' ', close + 2);
    if (start == std::string::npos) return 0;
    return static_cast<pid_t>(std::atol(text.c_str() + start + 1));
}

std::vector<pid_t> processes_naming(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_proc(entry.path() / "cmdline");
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (cmdline.find(text) != std::string::npos && !process_gone(pid)) found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> group_members(pid_t pgid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = stat_line(entry.path() / "stat");
        if (text.empty()) continue;
        // "pid (comm) state ppid pgrp ..."
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        if (fields >> state >> ppid >> pgrp && pgrp == pgid)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace trelvin::testing
