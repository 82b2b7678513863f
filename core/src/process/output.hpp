#pragma once
// Run a command to completion and capture what it printed: standard output
// and standard error drained together, optional standard input fed at the
// same time, caps that keep the newest bytes, a time-out that ends the whole
// process group, and a cancellation hook. Blocking and awaitable forms.
#include "error/error.hpp"
#include "process/command.hpp"
#include "process/exit_status.hpp"
#include "process/starter.hpp"
#include "process/tail_buffer.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace trelvin::process {

struct RunOptions {
    // Written to standard input (which then is a pipe) while the output is
    // read. Without it a piped standard input reads end of file at once.
    std::optional<std::string> input{};
    // Per captured stream; older bytes beyond it are dropped and counted.
    std::size_t max_output_bytes = 16 * 1024 * 1024;
    // When it passes: SIGTERM to the group, SIGKILL after `kill_grace`, and
    // the result says timed_out.
    std::optional<std::chrono::milliseconds> timeout{};
    std::chrono::milliseconds kill_grace{2000};
    // When the awaiting operation is abandoned (cancelled from outside), end
    // the group as on a time-out, SIGTERM first, instead of killing it at
    // once: a child that cleans up on SIGTERM (git removing its .lock files)
    // gets the chance. The abandoning side then waits up to `kill_grace`.
    bool term_when_abandoned = false;
    // When the child has ended, SIGKILL whatever it left running in its
    // group, so nothing outlives the call and the pipes reach their end.
    bool kill_group_on_exit = true;
    // After the child has ended, how long output still held open by someone
    // else (a process that left the group) is read before giving up on it.
    std::chrono::milliseconds drain_after_exit{2000};
    // Cancellation: once this descriptor is readable (an eventfd, a pipe's
    // read end) the run ends as on a time-out, with `cancelled` set. Borrowed,
    // -1 for none.
    int cancel_fd = -1;
    // Starts the child (confined) in the awaitable form; a plain start when
    // empty.
    Starter starter{};
};

struct Output {
    ExitStatus status;
    Captured out{};  // standard output, with standard error under Stdio::to_stdout()
    Captured err{};  // standard error
    bool timed_out = false;
    bool cancelled = false;
};

// The Command's streams are used as given (by default stdout and stderr are
// pipes and captured, stdin is /dev/null); a stream that is not a pipe is
// simply not captured. A non-zero exit is not an error: errors are failures
// to start (ENOENT for a missing program, …) or of the system calls.
Result<Output> output(Command cmd, const RunOptions& opts = {});

// The same on the calling coroutine's executor, without blocking it. When the
// awaiting operation is cancelled (say it lost a race against a timer) the
// child's group is killed and reaped before the coroutine completes.
boost::asio::awaitable<Result<Output>> async_output(Command cmd, RunOptions opts = {});

}  // namespace trelvin::process
