/*
 * Resolves a program name to a path by trying the PATH entries of the given environment from left
 * to right; the first regular file that this process may execute is returned.
 */
#include "process/command.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace trelvin::process {

Result<std::string> resolve_program(const std::string& program, const Environment& env) {
    if (program.empty()) return std::unexpected(CoreError::io_errno(ENOENT));
    if (program.find('/') != std::string::npos) return program;

    std::string_view path = env.get("PATH").value_or("/usr/bin:/bin");
    int err = ENOENT;
    while (true) {
        auto colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += program;
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                if (::access(candidate.c_str(), X_OK) == 0) return candidate;
                // The search goes on, since a later folder may hold an executable match; EACCES is
                // reported only when none does.
                err = EACCES;
            }
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return std::unexpected(CoreError::io_errno(err));
}

}  // namespace trelvin::process
