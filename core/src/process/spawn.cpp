// Child::spawn: turns a Command into posix_spawn file actions and attributes.
#include "error/try.hpp"
#include "process/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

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

// Arranges descriptor `target` (0, 1 or 2) of the child. `parent_end` gets
// our end of a pipe; `keep` holds descriptors the child copies from, which
// stay open until posix_spawn has run.
Result<void> plan_stream(const Stdio& io, int target, FileActions& fa, UniqueFd& parent_end,
                         std::vector<UniqueFd>& keep) {
    switch (io.kind()) {
        case Stdio::Kind::Pipe: {
            Pipe p = TRY(make_pipe());
            UniqueFd child_end = target == 0 ? std::move(p.read) : std::move(p.write);
            parent_end = target == 0 ? std::move(p.write) : std::move(p.read);
            // A source below 3 could be overwritten by an earlier dup2.
            if (child_end.get() < 3) child_end = TRY(duplicate_fd(child_end.get(), 3));
            TRY_VOID(check(::posix_spawn_file_actions_adddup2(fa.get(), child_end.get(), target)));
            keep.push_back(std::move(child_end));
            return {};
        }
        case Stdio::Kind::Null:
            return check(::posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null",
                                                            target == 0 ? O_RDONLY : O_WRONLY, 0));
        case Stdio::Kind::Inherit:
            return {};
        case Stdio::Kind::Fd: {
            if (io.borrowed_fd() < 0) return std::unexpected(CoreError::io_errno(EBADF));
            UniqueFd copy = TRY(duplicate_fd(io.borrowed_fd(), 3));
            TRY_VOID(check(::posix_spawn_file_actions_adddup2(fa.get(), copy.get(), target)));
            keep.push_back(std::move(copy));
            return {};
        }
        case Stdio::Kind::Stdout:
            return check(::posix_spawn_file_actions_adddup2(fa.get(), 1, 2));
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
Result<void> plan_pty(const PtyPair& pair, FileActions& fa) {
    TRY_VOID(check(::posix_spawn_file_actions_addopen(fa.get(), 0, pair.slave_path.c_str(), O_RDWR, 0)));
    TRY_VOID(check(::posix_spawn_file_actions_adddup2(fa.get(), 0, 1)));
    return check(::posix_spawn_file_actions_adddup2(fa.get(), 0, 2));
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<void> resize_pty(int master_fd, PtySize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return std::unexpected(CoreError::io_errno(errno));
    return {};
}

Result<Child> Child::spawn(const Command& cmd) {
    TRY_VOID(validate(cmd));
    std::string path = TRY(resolve_program(cmd.program, cmd.env));

    std::vector<std::string> arg_strings;
    arg_strings.reserve(cmd.args.size() + 1);
    arg_strings.push_back(cmd.program);
    arg_strings.insert(arg_strings.end(), cmd.args.begin(), cmd.args.end());
    std::vector<std::string> env_strings = cmd.env.to_strings();
    std::vector<char*> argv = c_strings(arg_strings);
    std::vector<char*> envp = c_strings(env_strings);

    Child child;
    FileActions fa;
    std::vector<UniqueFd> keep;
    std::optional<PtyPair> pty;
    if (cmd.pty) {
        pty = TRY(open_pty(*cmd.pty));
        TRY_VOID(plan_pty(*pty, fa));
    } else {
        TRY_VOID(plan_stream(cmd.stdin_io, 0, fa, child.in_, keep));
        TRY_VOID(plan_stream(cmd.stdout_io, 1, fa, child.out_, keep));
        TRY_VOID(plan_stream(cmd.stderr_io, 2, fa, child.err_, keep));
    }
    if (cmd.pass_fd >= 0) {
        // From 4 up, so the dup2 onto 3 makes a copy without close-on-exec.
        UniqueFd copy = TRY(duplicate_fd(cmd.pass_fd, 4));
        TRY_VOID(check(::posix_spawn_file_actions_adddup2(fa.get(), copy.get(), 3)));
        keep.push_back(std::move(copy));
    }
    // Our descriptors are close-on-exec anyway; this also covers ones that
    // libraries or the parent's parent opened without the flag.
    TRY_VOID(check(::posix_spawn_file_actions_addclosefrom_np(fa.get(), cmd.pass_fd >= 0 ? 4 : 3)));
    if (cmd.cwd) TRY_VOID(check(::posix_spawn_file_actions_addchdir_np(fa.get(), cmd.cwd->c_str())));

    Attributes attr;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session also makes a new process group led by the child.
    const bool own_group = cmd.pty || cmd.new_process_group;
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
    TRY_VOID(check(::posix_spawn(&pid, path.c_str(), fa.get(), attr.get(), argv.data(), envp.data())));

    // Our child is not reaped yet, so its pid cannot have been reused.
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int e = errno;
        ::kill(own_group ? -pid : pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(CoreError::io_errno(e));
    }
    child.pid_ = pid;
    child.pgid_ = own_group ? pid : 0;
    child.pidfd_.reset(pidfd);
    if (pty) child.pty_ = std::move(pty->master);
    return child;
}

}  // namespace trelvin::process
