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
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "confine/boundary.hpp"

extern char** environ;

namespace {

namespace boundary = trelvin::confine::boundary;

constexpr int kStatusFailed = 126;
constexpr int kSocketFd = 3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "warning: trelvin-confine: %s\n", what.c_str());
    std::_Exit(kStatusFailed);
}

[[noreturn]] void fail(const boundary::Failure& failure) {
    boundary::say(failure);
    std::_Exit(kStatusFailed);
}

std::string errno_text(const char* what) { return std::string(what) + ": " + strerror(errno); }

std::string text_of(const boundary::Failure& failure) {
    std::string out = failure.what ? failure.what : "confinement";
    if (failure.path) out += std::string(" ") + failure.path;
    if (failure.error) out += std::string(": ") + strerror(failure.error);
    return out;
}

std::string enter_namespace() {
    const bool own_user = ::geteuid() != 0;
    const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    const std::string uid_map = uid + " " + uid + " 1", gid_map = gid + " " + gid + " 1";
    boundary::Failure failure;
    return boundary::enter_namespace(own_user, uid_map.c_str(), gid_map.c_str(), failure) ? std::string()
                                                                                          : text_of(failure);
}

std::string pin(const std::string& path) {
    boundary::Failure failure;
    return boundary::pin(path.c_str(), failure) ? std::string() : text_of(failure);
}

std::string bind(const std::string& path, bool read_only) {
    boundary::Failure failure;
    return boundary::bind(path.c_str(), read_only, failure) ? std::string() : text_of(failure);
}

std::string restrict_by_landlock(bool read_only, const std::vector<std::string>& writable) {
    std::vector<const char*> paths;
    for (const std::string& path : writable) paths.push_back(path.c_str());
    boundary::Failure failure;
    return boundary::restrict_by_landlock(read_only, paths.data(), paths.size(), failure) ? std::string()
                                                                                          : text_of(failure);
}

std::string load_exec_filter(int& listener) {
    boundary::Failure failure;
    return boundary::load_exec_filter(listener, failure) ? std::string() : text_of(failure);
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
        // As a start does: without it the kernel refuses a filter to anyone
        // but root.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno_text("no_new_privs");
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
            boundary::Failure failure;
            if (!boundary::join_namespaces(fds.data(), fds.size(), failure)) fail(failure);
            for (int fd : fds) ::close(fd);
        } else {
            if (std::string why = enter_namespace(); !why.empty()) fail(why);
            for (const Bind& b : binds)
                if (std::string why = b.pin ? pin(b.path) : bind(b.path, b.read_only); !why.empty())
                    fail(why);
            boundary::Failure failure;
            if (keep && !boundary::send_namespaces(kSocketFd, ::geteuid() != 0, failure)) fail(failure);
        }
        if (::chdir(cwd) != 0) fail(errno_text("entering the folder again"));
        // Kept namespaces serve later launches: nobody inside may undo a
        // bind (root keeps its other rights).
        if (boundary::Failure failure; !boundary::drop_mount_rights(failure)) fail(failure);
    }
    if (landlock)
        if (std::string why = restrict_by_landlock(read_only, writable); !why.empty()) fail(why);
    if (notify) {
        // Landlock set it already.
        if (!landlock && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(errno_text("no_new_privs"));
        int listener = -1;
        if (std::string why = load_exec_filter(listener); !why.empty()) fail(why);
        if (boundary::Failure failure; !boundary::send_fds(kSocketFd, &listener, 1, failure)) fail(failure);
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
