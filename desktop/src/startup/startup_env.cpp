/*
 * Looks at the process's environment and limits, and adjusts SHELL and the open-file limit in
 * place. Both adjusting functions report on the stream they are given, and neither throws away the
 * old value before it has been shown.
 */
#include "startup/startup_env.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

#include "error/error.hpp"
#include "json/document.hpp"
#include "util/text.hpp"

namespace trelvin::desktop {

bool has_graphical_session() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::string debug_shell_value(const std::optional<std::string>& value) {
    // One line whatever SHELL held: the quoting escapes every control character.
    return value ? "Some(" + json::debug_quote(*value) + ")" : "None";
}

bool settle_login_shell(const std::string& chosen, std::FILE* err) {
    std::optional<std::string> previous;
    // A SHELL that is not valid UTF-8 counts as unset: it is shown as None and then replaced.
    if (const char* raw = std::getenv("SHELL"); raw != nullptr && util::is_valid_utf8(raw)) previous = raw;
    if (previous == chosen) return false;
    std::fputs(fmt::format("SHELL was {}; using {}\n", debug_shell_value(previous), chosen).c_str(), err);
    ::setenv("SHELL", chosen.c_str(), 1);
    return true;
}

void raise_open_file_limit(std::FILE* err) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fputs(
            fmt::format("warning: could not raise the open-file limit: {}\n", os_error_text(errno)).c_str(),
            err);
        return;
    }
    // Kept before the change because the last line shows both: soft 1024 with hard 4096 gives
    // "1024 -> 4096", while a soft limit already at the hard one gives the same number twice.
    const rlim_t old_soft = limit.rlim_cur;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::fputs(fmt::format("warning: could not raise the open-file limit: {}\n", os_error_text(errno))
                           .c_str(),
                       err);
            return;
        }
    }
    std::fputs(fmt::format("open-file limit: {} -> {}\n", old_soft, limit.rlim_cur).c_str(), err);
}

}  // namespace trelvin::desktop
