// Child::spawn: turns a Command into the steps that arrange the child, run by
// posix_spawn, or by a cloned child of our own when work must be done in it
// before its exec.
#include "error/try.hpp"
#include "process/child.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

namespace trelvin::process {
namespace {

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&fa_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

class Attributes {
public:
    Attributes() { ::posix_spawnattr_init(&attr_); }
    ~Attributes() { ::posix_spawnattr_destroy(&attr_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

Result<void> check(int rc) {
    if (rc != 0) return std::unexpected(CoreError::io_errno(rc));
    return {};
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

Result<void> validate(const Command& cmd) {
    bool bad = has_nul(cmd.program);
    for (const auto& a : cmd.args) bad = bad || has_nul(a);
    for (const auto& [name, value] : cmd.env.entries())
        bad = bad || name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value);
    if (cmd.cwd) bad = bad || has_nul(cmd.cwd->native());
    if (cmd.stdin_io.kind() == Stdio::Kind::Stdout || cmd.stdout_io.kind() == Stdio::Kind::Stdout) bad = true;
    if (bad) return std::unexpected(CoreError::io_errno(EINVAL));
    return {};
}

// One step of arranging the child's descriptors: `path` opened onto
// `target`, else `source` copied onto it (the same number: kept across the
// exec).
struct Action {
    int target;
    int source = -1;
    const char* path = nullptr;
    int flags = 0;
};

// Arranges descriptor `target` (0, 1 or 2) of the child. `parent_end` gets
// our end of a pipe; `keep` holds descriptors the child copies from, which
// stay open until the child has started.
Result<void> plan_stream(const Stdio& io, int target, std::vector<Action>& actions, UniqueFd& parent_end,
                         std::vector<UniqueFd>& keep) {
    switch (io.kind()) {
        case Stdio::Kind::Pipe: {
            Pipe p = TRY(make_pipe());
            UniqueFd child_end = target == 0 ? std::move(p.read) : std::move(p.write);
            parent_end = target == 0 ? std::move(p.write) : std::move(p.read);
            // A source below 3 could be overwritten by an earlier dup2.
            if (child_end.get() < 3) child_end = TRY(duplicate_fd(child_end.get(), 3));
            actions.push_back({target, child_end.get()});
            keep.push_back(std::move(child_end));
            return {};
        }
        case Stdio::Kind::Null:
            actions.push_back({target, -1, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY});
            return {};
        case Stdio::Kind::Inherit:
            return {};
        case Stdio::Kind::Fd: {
            if (io.borrowed_fd() < 0) return std::unexpected(CoreError::io_errno(EBADF));
            UniqueFd copy = TRY(duplicate_fd(io.borrowed_fd(), 3));
            actions.push_back({target, copy.get()});
            keep.push_back(std::move(copy));
            return {};
        }
        case Stdio::Kind::Stdout:
            actions.push_back({target, 1});
            return {};
    }
    return {};
}

struct PtyPair {
    UniqueFd master;
    // Held open by us until the child has started, so the terminal is not
    // hung up before the child opens its side.
    UniqueFd slave;
    std::string slave_path;
};

Result<PtyPair> open_pty(PtySize size) {
    PtyPair pair;
    pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.master) return std::unexpected(CoreError::io_errno(errno));
    if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0)
        return std::unexpected(CoreError::io_errno(errno));
    char name[128];
    if (int rc = ::ptsname_r(pair.master.get(), name, sizeof name); rc != 0)
        return std::unexpected(CoreError::io_errno(rc));
    pair.slave_path = name;
    TRY_VOID(resize_pty(pair.master.get(), size));
    pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.slave) return std::unexpected(CoreError::io_errno(errno));
    return pair;
}

// The child, a session leader without a terminal after setsid, opens the
// slave by name: that first open makes it the controlling terminal, which a
// copied descriptor would not.
void plan_pty(const PtyPair& pair, std::vector<Action>& actions) {
    actions.push_back({0, -1, pair.slave_path.c_str(), O_RDWR});
    actions.push_back({1, 0});
    actions.push_back({2, 0});
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Everything a child needs, made before it starts.
struct Plan {
    std::string path;
    std::vector<std::string> arg_strings, env_strings;
    std::vector<char*> argv, envp;
    std::vector<Action> actions;
    std::vector<UniqueFd> keep;
    std::optional<PtyPair> pty;
    bool own_group = false;
    int close_from = 3;
};

Result<void> make_plan(const Command& cmd, Plan& plan, UniqueFd& in, UniqueFd& out, UniqueFd& err) {
    TRY_VOID(validate(cmd));
    plan.path = TRY(resolve_program(cmd.program, cmd.env));
    plan.arg_strings.reserve(cmd.args.size() + 1);
    plan.arg_strings.push_back(cmd.program);
    plan.arg_strings.insert(plan.arg_strings.end(), cmd.args.begin(), cmd.args.end());
    plan.env_strings = cmd.env.to_strings();
    plan.argv = c_strings(plan.arg_strings);
    plan.envp = c_strings(plan.env_strings);
    if (cmd.pty) {
        plan.pty = TRY(open_pty(*cmd.pty));
        plan_pty(*plan.pty, plan.actions);
    } else {
        TRY_VOID(plan_stream(cmd.stdin_io, 0, plan.actions, in, plan.keep));
        TRY_VOID(plan_stream(cmd.stdout_io, 1, plan.actions, out, plan.keep));
        TRY_VOID(plan_stream(cmd.stderr_io, 2, plan.actions, err, plan.keep));
    }
    if (cmd.pass_fd >= 0) {
        // From 4 up, so the dup2 onto 3 makes a copy without close-on-exec.
        UniqueFd copy = TRY(duplicate_fd(cmd.pass_fd, 4));
        plan.actions.push_back({3, copy.get()});
        plan.keep.push_back(std::move(copy));
        plan.close_from = 4;
    }
    plan.own_group = cmd.pty || cmd.new_process_group;
    return {};
}

// What a cloned child is given; `error` is written by the child when a step
// before its program fails (it shares our memory, and we wait for it).
struct CloneJob {
    const Plan* plan;
    const char* cwd;
    bool session, group;
    const ChildSetup* setup;
    volatile int error = 0;
};

// The child's frames never return (it execs or exits on a stack we then
// unmap): left uninstrumented, so the address checker marks nothing on that
// stack that would outlive it in our shared memory.
#define CHILD_SIDE __attribute__((no_sanitize_address))

[[noreturn]] CHILD_SIDE void child_failed(CloneJob& job) {
    job.error = errno ? errno : EINVAL;
    ::_exit(127);
}

CHILD_SIDE int clone_main(void* arg) {
    CloneJob& job = *static_cast<CloneJob*>(arg);
    const Plan& plan = *job.plan;
    // Every disposition back to the default, as posix_spawn sets them; the C
    // library's own signals (which its sigaction refuses) ignored, as there.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void* restorer;
        std::uint64_t mask;
    } action{};
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        action.handler = sig == 32 || sig == 33 ? SIG_IGN : SIG_DFL;
        ::syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
    }
    if (job.session && ::setsid() < 0) child_failed(job);
    if (job.group && ::setpgid(0, 0) != 0) child_failed(job);
    for (const Action& a : plan.actions) {
        if (a.path) {
            const int fd = ::open(a.path, a.flags);
            if (fd < 0) child_failed(job);
            if (fd != a.target) {
                if (::dup2(fd, a.target) < 0) child_failed(job);
                ::close(fd);
            }
        } else if (a.source == a.target) {
            if (::fcntl(a.target, F_SETFD, 0) != 0) child_failed(job);
        } else if (::dup2(a.source, a.target) < 0) {
            child_failed(job);
        }
    }
    if (job.setup && job.setup->run)
        if (const int status = job.setup->run(job.setup->data); status != 0) ::_exit(status);
    if (job.cwd && ::chdir(job.cwd) != 0) child_failed(job);
    if (::syscall(SYS_close_range, plan.close_from, ~0U, 0) != 0) child_failed(job);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    child_failed(job);
}

// A child that shares our memory and runs while we wait (as posix_spawn's
// does), so starting one costs no copy of our page tables, whatever our size.
Result<pid_t> clone_child(const Plan& plan, const Command& cmd, const ChildSetup& setup) {
    constexpr std::size_t kStack = 256 * 1024;
    void* stack =
        ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(CoreError::io_errno(errno));
    CloneJob job{&plan, cmd.cwd ? cmd.cwd->c_str() : nullptr, cmd.pty.has_value(),
                 !cmd.pty && cmd.new_process_group, &setup};
    // No handler of ours may run in the child on our memory.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid =
        ::clone(clone_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    const int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStack);
    if (pid < 0) return std::unexpected(CoreError::io_errno(clone_errno));
    if (const int error = job.error; error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(CoreError::io_errno(error));
    }
    return pid;
}

Result<pid_t> posix_child(const Plan& plan, const Command& cmd) {
    FileActions fa;
    for (const Action& a : plan.actions)
        TRY_VOID(check(a.path ? ::posix_spawn_file_actions_addopen(fa.get(), a.target, a.path, a.flags, 0)
                              : ::posix_spawn_file_actions_adddup2(fa.get(), a.source, a.target)));
    // Our descriptors are close-on-exec anyway; this also covers ones that
    // libraries or the parent's parent opened without the flag.
    TRY_VOID(check(::posix_spawn_file_actions_addclosefrom_np(fa.get(), plan.close_from)));
    if (cmd.cwd) TRY_VOID(check(::posix_spawn_file_actions_addchdir_np(fa.get(), cmd.cwd->c_str())));

    Attributes attr;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session also makes a new process group led by the child.
    if (cmd.pty) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (cmd.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        TRY_VOID(check(::posix_spawnattr_setpgroup(attr.get(), 0)));
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    TRY_VOID(check(::posix_spawnattr_setsigmask(attr.get(), &none)));
    TRY_VOID(check(::posix_spawnattr_setsigdefault(attr.get(), &all)));
    TRY_VOID(check(::posix_spawnattr_setflags(attr.get(), flags)));

    pid_t pid;
    TRY_VOID(check(
        ::posix_spawn(&pid, plan.path.c_str(), fa.get(), attr.get(), plan.argv.data(), plan.envp.data())));
    return pid;
}

}  // namespace

Result<void> resize_pty(int master_fd, PtySize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return std::unexpected(CoreError::io_errno(errno));
    return {};
}

Result<Child> Child::spawn(const Command& cmd) { return spawn(cmd, ChildSetup{}); }

Result<Child> Child::spawn(const Command& cmd, const ChildSetup& setup) {
    Child child;
    Plan plan;
    TRY_VOID(make_plan(cmd, plan, child.in_, child.out_, child.err_));
    const pid_t pid = TRY(setup.run ? clone_child(plan, cmd, setup) : posix_child(plan, cmd));

    // Our child is not reaped yet, so its pid cannot have been reused.
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int e = errno;
        ::kill(plan.own_group ? -pid : pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(CoreError::io_errno(e));
    }
    child.pid_ = pid;
    child.pgid_ = plan.own_group ? pid : 0;
    child.pidfd_.reset(pidfd);
    if (plan.pty) child.pty_ = std::move(plan.pty->master);
    return child;
}

}  // namespace trelvin::process
