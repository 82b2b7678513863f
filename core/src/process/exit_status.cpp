/*
 * Converts the two forms in which the system reports a child's end into one value and renders it
 * as text.
 */
#include "process/exit_status.hpp"

#include <fmt/format.h>
#include <string.h>
#include <sys/wait.h>

namespace trelvin::process {

ExitStatus ExitStatus::from_siginfo(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_KILLED:
            return signaled(info.si_status);
        case CLD_DUMPED:
            return signaled(info.si_status, true);
        // CLD_EXITED lands here, where si_status is the exit code rather than a signal number.
        default:
            return exited(info.si_status);
    }
}

ExitStatus ExitStatus::from_wait_status(int status) {
    if (WIFSIGNALED(status)) return signaled(WTERMSIG(status), WCOREDUMP(status));
    return exited(WEXITSTATUS(status));
}

std::string ExitStatus::to_string() const {
    if (signal_ == 0) return fmt::format("exit status: {}", code_);
    std::string name = signal_name(signal_);
    std::string text =
        name.empty() ? fmt::format("signal: {}", signal_) : fmt::format("signal: {} ({})", signal_, name);
    if (core_dumped_) text += " (core dumped)";
    return text;
}

std::string signal_name(int sig) {
    // sigabbrev_np gives the name without its prefix, "KILL" for 9, and null for an unknown
    // number.
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? fmt::format("SIG{}", abbrev) : std::string();
}

}  // namespace trelvin::process
