/*
 * Starts a program with fork and exec, feeds its standard input, collects its output through
 * pipes, and turns its wait status into a result. run_child prepares the arguments, environment
 * and pipes before the fork, so exec_child only works on ready pointers. A fourth pipe tells the
 * parent whether the exec worked. A single poll loop then serves the pipes and watches for the
 * child's end until the time-out. run_trelvin and run_script only choose the program and its
 * arguments.
 */
#include "testing/run_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;  // the real one: a test clock must not stop the time-out

// A later entry for the same name wins, because each one first erases what is there. The "="
// belongs to the prefix so that HOME removes "HOME=/root" but leaves "HOMEDIR=/x" alone.
std::vector<std::string> child_environment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : options.env) {
        const std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& s) { return s.starts_with(prefix); });
        if (value) env.push_back(prefix + *value);
    }
    return env;
}

// The result points into `strings`, which must outlive it unchanged; execve finds the end of the
// list by the closing null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Makes a second call harmless, and poll skips a negative descriptor.
    fd = -1;
}

// Reads what is there; false at end of stream or on error.
bool drain(int fd, std::string& into) {
    char buf[16384];
    // Needs a non-blocking descriptor: on a blocking one the read after the last data would wait
    // and hold up the time-out.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A pipe that is merely empty for now stays open; a read of 0 or another error makes the
        // caller close it.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                             int in, int out, int err, int report) {
    ::setpgid(0, 0);
    // The signal mask survives exec, so without this the program would start with SIGPIPE blocked
    // by run_child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    }
    // Descriptors the test process holds open must not leak into the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // close_range only marked the descriptors close-on-exec, so `report` still works here and
    // after a failed execve.
    if (cwd != nullptr && ::chdir(cwd) != 0) {
        int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    }
    ::execve(program, argv, envp);
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

}  // namespace

fs::path bin_path(std::string_view name) { return fs::path(TRELVIN_BIN_DIR) / std::string(name); }

fs::path source_path(std::string_view relative) {
    return fs::path(TRELVIN_SOURCE_DIR) / std::string(relative);
}

Result<ChildResult> run_child(const fs::path& program, const std::vector<std::string>& args,
                              const ChildOptions& options) {
    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(options);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();

    // The -1 marks a pipe not made yet, so a failure partway closes just the ones that exist.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int* p : {in, out, err, report}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return std::unexpected(CoreError::io_errno(e));
    }

    // A child that stops reading its input must not kill the test with
    // SIGPIPE: block it in this thread for the whole run (the child
    // unblocks it before exec).
    sigset_t pipe_set, old_mask;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(argv[0], argv.data(), envp.data(), options.cwd ? cwd.c_str() : nullptr, in[0], out[1],
                   err[1], report[1]);
    // Saved at once, since the closes below may change errno.
    const int fork_errno = errno;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(report[1]);
    // The child's ends had to be closed here first: while the parent holds a write end, its own
    // reads never see end of stream.
    int to_child = in[1], from_out = out[0], from_err = err[0];
    auto finish = [&] {
        close_fd(to_child);
        close_fd(from_out);
        close_fd(from_err);
        // Drop a SIGPIPE our own writes raised, then unblock.
        struct timespec zero {};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    };
    if (pid < 0) {
        ::close(report[0]);
        finish();
        return std::unexpected(CoreError::io_errno(fork_errno));
    }
    ::setpgid(pid, pid);

    // The report pipe closes on a successful exec or carries its errno.
    int exec_errno = 0;
    // Blocks until the child execs or gives up: 0 bytes means the program is running, a whole int
    // is the errno of the step that failed.
    ssize_t got;
    do got = ::read(report[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        finish();
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(CoreError::io_errno(exec_errno));
    }

    ChildResult result;
    // Only the parent's ends change; the other end of a pipe has its own flags, so the child still
    // sees blocking streams.
    for (int fd : {to_child, from_out, from_err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    if (options.stdin_data.empty()) close_fd(to_child);
    // Readable once the child has ended, so that a child that closed its
    // output early still meets the time-out.
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = Clock::now() + options.timeout;

    // Unwritten input does not keep the loop going, but a descendant that still holds an output
    // pipe does, even after the child has ended.
    while (from_out >= 0 || from_err >= 0 || exited >= 0) {
        // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and report a
        // time-out too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(-pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[4] = {
            {from_out, POLLIN, 0}, {from_err, POLLIN, 0}, {to_child, POLLOUT, 0}, {exited, POLLIN, 0}};
        int n = ::poll(fds, 4, static_cast<int>(left));
        if (n < 0 && errno != EINTR) break;
        // On a time-out of poll or an interrupting signal, go round and work out the time left
        // again.
        if (n <= 0) continue;
        // Any event counts, as a hang-up arrives as POLLHUP without POLLIN; drain then takes the
        // remaining data and finds the end.
        if (fds[0].revents != 0 && !drain(from_out, result.out)) close_fd(from_out);
        if (fds[1].revents != 0 && !drain(from_err, result.err)) close_fd(from_err);
        if (fds[2].revents != 0) {
            // A pipe takes only what fits: if 65536 of 100000 bytes go in, the next write starts
            // at offset 65536. A child that stopped reading gives EPIPE, which closes the pipe
            // without failing the run.
            ssize_t w =
                ::write(to_child, options.stdin_data.data() + written, options.stdin_data.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.stdin_data.size())
                close_fd(to_child);
        }
        if (fds[3].revents != 0) close_fd(exited);
    }
    close_fd(exited);
    finish();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(CoreError::io_errno(errno));
    }
    // After a time-out this is normally SIGKILL, but a child that had already exited while a
    // descendant held its pipes keeps its own exit code.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

Result<ChildResult> run_trelvin(const std::vector<std::string>& args, const ChildOptions& options) {
    return run_child(bin_path("trelvin"), args, options);
}

Result<ChildResult> run_script(std::string_view script, const ChildOptions& options) {
    return run_child("/bin/sh", {"-c", std::string(script)}, options);
}

}  // namespace trelvin::testing
