#pragma once
// The app's end of a confined program's exec filter: every execve and
// execveat in its process tree waits here while the program and its
// arguments, read from the caller's memory as the kernel has them, are
// judged; a denied start fails with EPERM.
//
// One thread answers for every confined program of the process: a start
// waits on it, and a thread made afresh for each program was the slowest
// part of starting one. For each program it first waits (bounded) for the
// launcher to send the listener, then answers until no process of the tree
// is left. Dropping a watch waits for an answer in flight at most.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace trelvin::confine {

// A start as the kernel has it.
struct ExecRequest {
    std::string path;               // as passed (relative, bare or absolute)
    std::vector<std::string> argv;  // argv[0] first
    // The file the path leads to, links followed, read against the
    // caller's folder; empty when it leads nowhere.
    std::string resolved;
    // The arguments ran past the bounds: judged on what was read.
    bool truncated = false;
};

// The deny rule that refuses the start, none when it may run.
using ExecJudge = std::function<std::optional<std::string>(const ExecRequest&)>;
// Told of each start refused: the command as one line, the rule.
using ExecStopped = std::function<void(const std::string& line, const std::string& rule)>;

// The command line of a start for the person: the program's name and its
// arguments, quoted where a shell would need it.
std::string exec_line(const ExecRequest& request);

// Descriptors passed over a Unix socket between the app and the launcher,
// at most two at once; a receive takes one message without waiting and
// yields none when it carries something else or was cut.
inline constexpr std::size_t kMaxPassed = 2;
std::vector<util::UniqueFd> receive_fds(int socket);
bool send_fds(int socket, const std::vector<util::UniqueFd>& fds);

class ExecWatch {
public:
    // `socket`: our end of the pair whose other end is the launcher's
    // descriptor 3.
    ExecWatch(util::UniqueFd socket, ExecJudge judge, ExecStopped stopped);
    ~ExecWatch();
    ExecWatch(const ExecWatch&) = delete;
    ExecWatch& operator=(const ExecWatch&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace trelvin::confine
