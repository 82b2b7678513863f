#pragma once
// How a child ended: an exit code or the signal that killed it.
#include <signal.h>
#include <optional>
#include <string>

namespace trelvin::process {

class ExitStatus {
public:
    static ExitStatus exited(int code) { return ExitStatus(code, 0, false); }
    static ExitStatus signaled(int sig, bool core_dumped = false) { return ExitStatus(0, sig, core_dumped); }
    // From waitid's siginfo (CLD_EXITED, CLD_KILLED, CLD_DUMPED).
    static ExitStatus from_siginfo(const siginfo_t& info);
    // From a waitpid-style status word.
    static ExitStatus from_wait_status(int status);

    bool success() const { return signal_ == 0 && code_ == 0; }
    // The exit code, none when a signal ended the process.
    std::optional<int> code() const { return signal_ == 0 ? std::optional(code_) : std::nullopt; }
    std::optional<int> signal() const { return signal_ != 0 ? std::optional(signal_) : std::nullopt; }
    bool core_dumped() const { return core_dumped_; }

    // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
    std::string to_string() const;

    bool operator==(const ExitStatus&) const = default;

private:
    ExitStatus(int code, int sig, bool core) : code_(code), signal_(sig), core_dumped_(core) {}
    int code_;
    int signal_;
    bool core_dumped_;
};

// "SIGKILL" for 9; empty for a number the system has no name for.
std::string signal_name(int sig);

}  // namespace trelvin::process
