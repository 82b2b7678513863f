// trelvin-confine: starts one program for an agent inside the boundary the
// app asks for, then becomes that program (same pid, session and terminal).
//
//   trelvin-confine --probe
//   trelvin-confine [--ro PATH]... [--rw PATH]... [--pin PATH]... [--landlock] [--write PATH]...
//                   [--read-only] [--notify] [--keep | --join] [--argv0 NAME] -- PROGRAM [ARG]...
//
// --ro / --rw, in the order given, bind a path onto itself read-only or
// writable again in a mount namespace of our own (a user namespace too when
// we are not root). --pin binds a link onto itself, not following it, so it
// cannot be removed or replaced. --landlock makes a Landlock domain: with --read-only it
// lets writes reach only the --write paths, otherwise it restricts nothing
// but still stops the program from reaching processes outside it (their
// /proc/PID/root would show the places unbound). --notify loads a seccomp
// filter that hands every execve/execveat to a listener and sends that
// listener over descriptor 3 (a Unix socket to the app) before PROGRAM runs.
// PROGRAM is a path; the app resolved it.
//
// --keep sends the app the namespaces once bound (over descriptor 3, before
// the listener); --join, given instead of the binds, enters the ones the
// app sends back for a later launch of the same places, which costs less
// than making and tearing down a mount namespace each time. Either way no
// program inside keeps CAP_SYS_ADMIN, so none can undo a bind.
//
// --probe prints one line per refused piece ("mounts: reason", "landlock:
// reason", "seccomp: reason") and exits 0.
//
// Anything that fails once the pieces were asked for ends the launch with
// status 126 and a "warning: " line: nothing starts half confined.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// Later ABIs than the installed header knows.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

constexpr int kStatusFailed = 126;
constexpr int kSocketFd = 3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "warning: trelvin-confine: %s\n", what.c_str());
    std::_Exit(kStatusFailed);
}

std::string errno_text(const char* what) { return std::string(what) + ": " + strerror(errno); }

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace whose mounts follow the outside ones but not back. Not
// root: a user namespace mapping only our own ids, so nothing gains a
// privilege outside it.
std::string enter_namespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return errno_text("unshare of the mount namespace");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno_text("unshare of a user namespace");
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return errno_text("the user namespace's id maps");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return errno_text("mount --make-rslave /");
    return {};
}

// The flags the kernel keeps locked on a mount we copied: a remount must
// repeat them.
unsigned long kept_flags(const char* path) {
    struct statvfs sv {};
    if (::statvfs(path, &sv) != 0) return 0;
    unsigned long flags = 0;
    if (sv.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (sv.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (sv.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (sv.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (sv.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (sv.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

std::string bind(const std::string& path, bool read_only) {
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return errno_text(("bind of " + path).c_str());
    const unsigned long flags = MS_BIND | MS_REMOUNT | kept_flags(path.c_str()) | (read_only ? MS_RDONLY : 0);
    if (::mount(nullptr, path.c_str(), nullptr, flags, nullptr) != 0)
        return errno_text(("remount of " + path).c_str());
    return {};
}

// A link made a mount point of its own: unlink and rename meet EBUSY. Only
// the new mount calls can take a link without following it.
std::string pin(const std::string& path) {
    const int tree = static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, path.c_str(),
                                                OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
    if (tree < 0) return errno_text(("pinning " + path).c_str());
    const long rc = ::syscall(SYS_move_mount, tree, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH);
    ::close(tree);
    if (rc != 0) return errno_text(("pinning " + path).c_str());
    return {};
}

int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? -1 : static_cast<int>(abi);
}

__u64 write_rights(int abi) {
    __u64 rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                   LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                   LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

// Read-only: the write rights are handled and granted beneath the given
// paths alone. Otherwise only making block devices is handled (nobody
// here may anyway), so the domain restricts no file but still keeps the
// program from tracing, or opening /proc entries of, processes outside it.
std::string restrict_by_landlock(bool read_only, const std::vector<std::string>& writable) {
    const int abi = landlock_abi();
    if (abi < 1) return errno_text("landlock_create_ruleset");
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = read_only ? write_rights(abi) : LANDLOCK_ACCESS_FS_MAKE_BLOCK;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return errno_text("landlock_create_ruleset");
    if (read_only) {
        for (const std::string& path : writable) {
            const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
            if (fd < 0) continue;  // a state folder the program has not made yet
            struct stat st {};
            ::fstat(fd, &st);
            landlock_path_beneath_attr rule{};
            rule.allowed_access = attr.handled_access_fs;
            if (!S_ISDIR(st.st_mode))
                rule.allowed_access &=
                    LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? LANDLOCK_ACCESS_FS_TRUNCATE : 0);
            rule.parent_fd = fd;
            const long rc = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
            ::close(fd);
            if (rc != 0) return errno_text(("landlock rule for " + path).c_str());
        }
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno_text("no_new_privs");
    if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) return errno_text("landlock_restrict_self");
    ::close(ruleset);
    return {};
}

// A filter that hands execve and execveat to a listener. Other
// architectures' system calls (a 32-bit int 0x80 from a 64-bit program, x32
// calls) fail, so no exec goes around it. Written out where we know the
// architecture (building it through libseccomp costs a good part of a
// start), else made by libseccomp.
#if defined(__x86_64__)
#define TRELVIN_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define TRELVIN_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef TRELVIN_AUDIT_ARCH
std::string load_exec_filter(int& listener) {
    constexpr __u32 kOtherAbi = 0x40000000;  // x32's bit; no aarch64 call has it
    const sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TRELVIN_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kOtherAbi, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), const_cast<sock_filter*>(code)};
    const long fd =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (fd < 0) return errno_text("seccomp user notification");
    listener = static_cast<int>(fd);
    return {};
}
#else
std::string load_exec_filter(int& listener) {
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return "seccomp_init failed";
    int rc = ::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS));
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(execve), 0);
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(execveat), 0);
    if (rc == 0) rc = ::seccomp_load(ctx);
    if (rc != 0) {
        ::seccomp_release(ctx);
        return std::string("seccomp user notification: ") + strerror(-rc);
    }
    listener = ::seccomp_notify_fd(ctx);
    ::seccomp_release(ctx);
    if (listener < 0) return "seccomp user notification: no listener";
    return {};
}
#endif

std::string send_fds(int socket, const std::vector<int>& fds) {
    char byte = 'L';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))]{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    while (::sendmsg(socket, &msg, MSG_NOSIGNAL) < 0)
        if (errno != EINTR) return errno_text("sending to the app");
    return {};
}

// The namespaces the app sent: the mount namespace, then the user
// namespace when it made one.
std::string receive_namespaces(int socket, std::vector<int>& fds) {
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))]{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return errno_text("receiving the namespaces");
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || (msg.msg_flags & MSG_CTRUNC))
        return "receiving the namespaces: no descriptors";
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    if (n < 1 || n > 2) return "receiving the namespaces: a wrong count";
    fds.resize(n);
    std::memcpy(fds.data(), CMSG_DATA(c), n * sizeof(int));
    return {};
}

// Entering namespaces an earlier launch made and bound: the user one first,
// which gives us the right to enter its mount namespace.
std::string join_namespaces(const std::vector<int>& fds) {
    if (fds.size() == 2 && ::setns(fds[1], CLONE_NEWUSER) != 0)
        return errno_text("entering the user namespace");
    if (::setns(fds[0], CLONE_NEWNS) != 0) return errno_text("entering the mount namespace");
    for (int fd : fds) ::close(fd);
    return {};
}

// Ours, for the app to hand to the next launch of the same places.
std::string send_namespaces(bool own_user) {
    std::vector<int> fds;
    fds.push_back(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (own_user) fds.push_back(::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
    for (int fd : fds)
        if (fd < 0) return errno_text("opening our namespaces");
    std::string why = send_fds(kSocketFd, fds);
    for (int fd : fds) ::close(fd);
    return why;
}

// Each piece in a child of its own, so one piece's refusal does not hide
// another's.
int probe() {
    auto in_child = [](auto piece) -> std::string {
        int pipefd[2];
        if (::pipe2(pipefd, O_CLOEXEC) != 0) return errno_text("pipe");
        const pid_t pid = ::fork();
        if (pid < 0) return errno_text("fork");
        if (pid == 0) {
            ::close(pipefd[0]);
            const std::string why = piece();
            (void)!::write(pipefd[1], why.data(), why.size());
            std::_Exit(0);
        }
        ::close(pipefd[1]);
        std::string why;
        char buf[512];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 && why.size() < 4096) why.append(buf, n);
        ::close(pipefd[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            why = "the probe ended abnormally";
        return why;
    };
    const std::string mounts = in_child([] {
        std::string why = enter_namespace();
        if (why.empty()) {
            char folder[] = "/tmp/trelvin-confine-probe-XXXXXX";
            if (!::mkdtemp(folder)) return errno_text("mkdtemp");
            const std::string link = std::string(folder) + "/l";
            if (::symlink("absent", link.c_str()) != 0) why = errno_text("symlink");
            if (why.empty()) why = pin(link);
            if (why.empty() && ::unlink(link.c_str()) == 0) why = "a pinned link was still removed";
            if (why.empty()) why = bind(folder, true);
            if (why.empty() && ::mkdir((std::string(folder) + "/x").c_str(), 0700) == 0)
                why = "a read-only bind still took a write";
            ::rmdir((std::string(folder) + "/x").c_str());
            ::umount2(folder, MNT_DETACH);
            ::umount2(link.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
            ::unlink(link.c_str());
            ::rmdir(folder);
        }
        return why;
    });
    const std::string landlock = in_child([] { return restrict_by_landlock(true, {}); });
    const std::string seccomp = in_child([] {
        int listener = -1;
        return load_exec_filter(listener);
    });
    if (!mounts.empty()) std::printf("mounts: %s\n", mounts.c_str());
    if (!landlock.empty()) std::printf("landlock: %s\n", landlock.c_str());
    if (!seccomp.empty()) std::printf("seccomp: %s\n", seccomp.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--probe") return probe();
    struct Bind {
        std::string path;
        bool read_only;
        bool pin = false;
    };
    std::vector<Bind> binds;
    std::vector<std::string> writable;
    bool landlock = false, read_only = false, notify = false, keep = false, join = false;
    const char* argv0 = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--ro" && has_value) {
            binds.push_back({argv[++i], true});
        } else if (arg == "--rw" && has_value) {
            binds.push_back({argv[++i], false});
        } else if (arg == "--pin" && has_value) {
            binds.push_back({argv[++i], true, true});
        } else if (arg == "--write" && has_value) {
            writable.emplace_back(argv[++i]);
        } else if (arg == "--argv0" && has_value) {
            argv0 = argv[++i];
        } else if (arg == "--landlock") {
            landlock = true;
        } else if (arg == "--read-only") {
            read_only = true;
        } else if (arg == "--notify") {
            notify = true;
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--join") {
            join = true;
        } else {
            fail("unknown argument " + std::string(arg));
        }
    }
    if (i >= argc) fail("no program given");
    const char* program = argv[i];

    if (!binds.empty() || join) {
        // The folder we were started in may lie beneath one of the binds:
        // entered by its path again, relative paths meet them too.
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) fail(errno_text("getcwd"));
        if (join) {
            std::vector<int> fds;
            if (std::string why = receive_namespaces(kSocketFd, fds); !why.empty()) fail(why);
            if (std::string why = join_namespaces(fds); !why.empty()) fail(why);
        } else {
            if (std::string why = enter_namespace(); !why.empty()) fail(why);
            for (const Bind& b : binds)
                if (std::string why = b.pin ? pin(b.path) : bind(b.path, b.read_only); !why.empty())
                    fail(why);
            if (keep)
                if (std::string why = send_namespaces(::geteuid() != 0); !why.empty()) fail(why);
        }
        if (::chdir(cwd) != 0) fail(errno_text("entering the folder again"));
        // Kept namespaces serve later launches: nobody inside may undo a
        // bind (root keeps its other rights).
        if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0) fail(errno_text("dropping CAP_SYS_ADMIN"));
    }
    if (landlock)
        if (std::string why = restrict_by_landlock(read_only, writable); !why.empty()) fail(why);
    if (notify) {
        // Landlock set it already.
        if (!landlock && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(errno_text("no_new_privs"));
        int listener = -1;
        if (std::string why = load_exec_filter(listener); !why.empty()) fail(why);
        if (std::string why = send_fds(kSocketFd, {listener}); !why.empty()) fail(why);
        ::close(listener);
    }
    ::close(kSocketFd);

    std::vector<char*> args;
    args.push_back(const_cast<char*>(argv0 ? argv0 : program));
    for (int k = i + 1; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    ::execve(program, args.data(), environ);
    const int e = errno;
    std::fprintf(stderr, "warning: trelvin-confine: could not start %s: %s\n", program, strerror(e));
    return e == ENOENT ? 127 : kStatusFailed;
}
