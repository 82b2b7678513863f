#pragma once
// A running child process. Started by posix_spawn with an explicit argv and
// environment, every descriptor but 0-2 closed, signal mask and dispositions
// reset, by default in a process group of its own. Reaped through a pidfd, so
// waiting works blocking, with a time-out, or awaited on Asio.
//
// Every child is reaped: a Child destroyed while its process runs kills the
// process (its whole group) and waits for it. That wait is brief (SIGKILL
// cannot be caught) but it blocks the destroying thread.
//
// Reaping needs SIGCHLD not set to SIG_IGN (the kernel would reap first).
//
// Writes to a child's standard input raise SIGPIPE once the child has gone,
// so the application must ignore SIGPIPE process-wide (children get the
// default back). This module's own writes never raise it.
#include "error/error.hpp"
#include "process/command.hpp"
#include "process/exit_status.hpp"
#include "process/fd.hpp"

#include <sys/types.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <optional>

namespace trelvin::process {

// Sets the size of the pseudo-terminal whose master side is `master_fd`
// (pixel sizes 0); its foreground group gets SIGWINCH.
Result<void> resize_pty(int master_fd, PtySize size);

// Work a child does after its streams are set and before it enters its
// folder and runs its program (a confined start's boundary). It runs in a
// child that shares our memory while we wait: system calls on what was
// prepared before, no allocation, no lock. 0 goes on; anything else is the
// status the child ends with at once, having said why on its standard error.
struct ChildSetup {
    int (*run)(const void* data) noexcept = nullptr;
    const void* data = nullptr;
};

class Child {
public:
    // Fails with the system's error: ENOENT for a missing program or folder,
    // EACCES for a non-executable one, EINVAL for a NUL byte in the program,
    // an argument or a variable, or for a variable name that is empty or
    // holds '='.
    static Result<Child> spawn(const Command& cmd);
    // The same with `setup` run in the child before its exec.
    static Result<Child> spawn(const Command& cmd, const ChildSetup& setup);

    Child() = default;  // holds no process
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The child's process group (its pid) when it leads one, else 0.
    pid_t pgid() const { return pgid_; }
    int pidfd() const { return pidfd_.get(); }

    // The parent's ends of piped streams, blocking mode; -1 when the stream
    // is not a pipe or its end was taken or closed.
    int stdin_fd() const { return in_.get(); }
    int stdout_fd() const { return out_.get(); }
    int stderr_fd() const { return err_.get(); }
    UniqueFd take_stdin() { return std::move(in_); }
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }
    // The same ends as Asio descriptors, for co_await async_read_some /
    // async_write_some; the descriptor takes ownership. EBADF when absent.
    Result<boost::asio::posix::stream_descriptor> stdin_stream(const boost::asio::any_io_executor& ex);
    Result<boost::asio::posix::stream_descriptor> stdout_stream(const boost::asio::any_io_executor& ex);
    Result<boost::asio::posix::stream_descriptor> stderr_stream(const boost::asio::any_io_executor& ex);
    // The child reads end of file.
    void close_stdin() { in_.reset(); }
    // The master side of a child started on a pseudo-terminal (close-on-exec,
    // blocking mode); -1 otherwise or once taken.
    int pty_fd() const { return pty_.get(); }
    UniqueFd take_pty() { return std::move(pty_); }

    // The status once the child was reaped by one of the waits below; the
    // waits return that same status again when called later.
    std::optional<ExitStatus> status() const { return status_; }
    // Reaps the child if it has ended, without blocking.
    Result<std::optional<ExitStatus>> try_wait();
    Result<ExitStatus> wait();
    // None when the child still runs after `timeout`.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    // Awaits the end on the calling coroutine's executor. The Child must stay
    // in place (not moved or destroyed) until this completes.
    boost::asio::awaitable<Result<ExitStatus>> async_wait();

    // Sends `sig` to the child's group, or to the child alone when it leads no
    // group. The group is signalled even after the child was reaped, since
    // processes it started may live on. ESRCH when nobody is left.
    Result<void> signal(int sig);
    // SIGKILL to the group (or the child); succeeds when nobody is left.
    // Does not wait.
    Result<void> kill();
    // SIGTERM (and SIGCONT, for stopped members) to the group, up to `grace`
    // for the child to end, then SIGKILL to the group; reaps the child and
    // returns its status.
    Result<ExitStatus> kill_group(std::chrono::milliseconds grace);
    boost::asio::awaitable<Result<ExitStatus>> async_kill_group(std::chrono::milliseconds grace);
    // SIGHUP to the group, as a terminal that hangs up sends it, then the
    // same grace, SIGKILL and reaping as async_kill_group.
    boost::asio::awaitable<Result<ExitStatus>> async_hang_up(std::chrono::milliseconds grace);

private:
    void signal_quietly(int sig);
    boost::asio::awaitable<Result<ExitStatus>> async_end_group(int first, std::chrono::milliseconds grace);
    // Members of our group that were handed to us (we are a subreaper) and
    // have ended. Only once the child itself is reaped, so its status is
    // never taken from it.
    void reap_group_orphans();

    pid_t pid_ = -1;
    pid_t pgid_ = 0;
    UniqueFd pidfd_;
    UniqueFd in_, out_, err_, pty_;
    std::optional<ExitStatus> status_;
};

}  // namespace trelvin::process
