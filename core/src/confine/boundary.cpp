/*
 * Builds the walls around a confined program out of mount namespaces, Landlock and a seccomp
 * filter on exec. The steps lean on each other: enter_namespace, or join_namespaces with
 * descriptors handed over by send_namespaces, gives the mount view to work in. bind and pin change
 * that view, so they belong before restrict_by_landlock, after which the kernel refuses mount
 * changes. The raw load_exec_filter needs the no_new_privs set by restrict_by_landlock, unless the
 * caller has CAP_SYS_ADMIN. Failures travel as a false return with a Failure filled from errno,
 * which say prints.
 */
#include "confine/boundary.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>

// Later ABIs than the installed header knows.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

#if defined(__x86_64__)
#define TRELVIN_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define TRELVIN_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif
#ifndef TRELVIN_AUDIT_ARCH
#include <seccomp.h>
#endif

namespace trelvin::confine::boundary {
namespace {

// Reads errno, so it must run before another call can change it; the false it returns lets callers
// report and leave in one statement.
bool failed(Failure& failure, const char* what, const char* path = nullptr) {
    failure = {what, path, errno};
    return false;
}

void put(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(2, text, left);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) text += n, left -= static_cast<std::size_t>(n);
    }
}

bool write_file(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t size = std::strlen(text);
    // The kernel takes an id map in a single write, so a short count is a failure and not
    // something to continue.
    const bool ok = ::write(fd, text, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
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

int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? -1 : static_cast<int>(abi);
}

__u64 write_rights(int abi) {
    __u64 rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                   LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                   LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // A ruleset naming a right the kernel does not know is refused, so the newer rights are added
    // by ABI: 1 gets neither, 2 gets REFER, 3 and up get both.
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

}  // namespace

void say(const Failure& failure) {
    put("warning: trelvin-confine: ");
    put(failure.what ? failure.what : "confinement");
    if (failure.path) {
        put(" ");
        put(failure.path);
    }
    if (failure.error != 0) {
        put(": ");
        const char* text = ::strerrordesc_np(failure.error);
        put(text ? text : "unknown error");
    }
    put("\n");
}

bool enter_namespace(bool own_user, const char* uid_map, const char* gid_map, Failure& failure) {
    if (!own_user) {
        if (::unshare(CLONE_NEWNS) != 0) return failed(failure, "unshare of the mount namespace");
    } else {
        // Both in one call: the kernel makes the user namespace first and lets it own the mount
        // namespace, which gives an unprivileged caller the right to mount there.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed(failure, "unshare of a user namespace");
        // The order matters: an unprivileged process may write gid_map only after setgroups is
        // "deny".
        if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", uid_map) ||
            !write_file("/proc/self/gid_map", gid_map))
            return failed(failure, "the user namespace's id maps");
    }
    // As a slave, this tree does not spread its mounts back outside, while mounts made outside
    // still arrive.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return failed(failure, "mount --make-rslave /");
    return true;
}

bool bind(const char* path, bool read_only, Failure& failure) {
    // Binding the path onto itself makes it a mount with flags of its own. The kernel ignores
    // MS_RDONLY on the bind call, so the remount below has to set it.
    if (::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) != 0) return failed(failure, "bind of", path);
    const unsigned long flags = MS_BIND | MS_REMOUNT | kept_flags(path) | (read_only ? MS_RDONLY : 0);
    if (::mount(nullptr, path, nullptr, flags, nullptr) != 0) return failed(failure, "remount of", path);
    return true;
}

// Only the new mount calls can take a link without following it.
bool pin(const char* path, Failure& failure) {
    // Makes a detached copy of what path names, which move_mount then lays over the same path. A
    // mount point cannot be renamed or unlinked within its namespace, so the name stays put.
    const int tree = static_cast<int>(
        ::syscall(SYS_open_tree, AT_FDCWD, path, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
    if (tree < 0) return failed(failure, "pinning", path);
    const long rc = ::syscall(SYS_move_mount, tree, "", AT_FDCWD, path, MOVE_MOUNT_F_EMPTY_PATH);
    // Kept because close may overwrite the errno that failed() is to report.
    const int error = errno;
    ::close(tree);
    if (rc != 0) {
        errno = error;
        return failed(failure, "pinning", path);
    }
    return true;
}

// The user namespace first: it gives the right to enter its mount namespace.
bool join_namespaces(const int* fds, std::size_t count, Failure& failure) {
    // fds[0] is the mount namespace and fds[1], when there, the user namespace: the order in which
    // send_namespaces sends them.
    if (count == 2 && ::setns(fds[1], CLONE_NEWUSER) != 0)
        return failed(failure, "entering the user namespace");
    if (::setns(fds[0], CLONE_NEWNS) != 0) return failed(failure, "entering the mount namespace");
    return true;
}

bool send_namespaces(int socket, bool own_user, Failure& failure) {
    int fds[2] = {::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC),
                  own_user ? ::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC) : -1};
    const std::size_t count = own_user ? 2 : 1;
    bool ok = true;
    // Without own_user, fds[1] is -1 on purpose; stopping at count keeps it from being taken for a
    // failed open.
    for (std::size_t i = 0; i < count; ++i)
        if (fds[i] < 0) ok = failed(failure, "opening our namespaces");
    if (ok) ok = send_fds(socket, fds, count, failure);
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    return ok;
}

bool drop_mount_rights(Failure& failure) {
    // Touches the bounding set alone: capabilities already held stay, but a later exec cannot gain
    // this one from a file's permitted capabilities.
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0)
        return failed(failure, "dropping CAP_SYS_ADMIN");
    return true;
}

// With read_only, the handled write rights are denied except beneath the paths in writable;
// without it, the list goes unused. The restriction cannot be undone, and children inherit it.
bool restrict_by_landlock(bool read_only, const char* const* writable, std::size_t count, Failure& failure) {
    const int abi = landlock_abi();
    if (abi < 1) return failed(failure, "landlock_create_ruleset");
    landlock_ruleset_attr attr{};
    // The kernel refuses a ruleset that handles no right, so without read_only it handles one,
    // MAKE_BLOCK. No rule allows that right, so making block devices is denied everywhere.
    attr.handled_access_fs = read_only ? write_rights(abi) : LANDLOCK_ACCESS_FS_MAKE_BLOCK;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return failed(failure, "landlock_create_ruleset");
    bool ok = true;
    for (std::size_t i = 0; read_only && ok && i < count; ++i) {
        const int fd = ::open(writable[i], O_PATH | O_CLOEXEC);
        if (fd < 0) continue;  // a state folder the program has not made yet
        struct stat st {};
        ::fstat(fd, &st);
        landlock_path_beneath_attr rule{};
        rule.allowed_access = attr.handled_access_fs;
        // The kernel refuses a rule that gives directory rights to something that is not a
        // directory, so a file keeps WRITE_FILE and, from ABI 3, TRUNCATE.
        if (!S_ISDIR(st.st_mode))
            rule.allowed_access &=
                LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? LANDLOCK_ACCESS_FS_TRUNCATE : 0);
        rule.parent_fd = fd;
        if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
            ok = failed(failure, "landlock rule for", writable[i]);
        ::close(fd);
    }
    // Landlock demands this of a caller without CAP_SYS_ADMIN, so it must come before
    // landlock_restrict_self.
    if (ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ok = failed(failure, "no_new_privs");
    if (ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        ok = failed(failure, "landlock_restrict_self");
    ::close(ruleset);
    return ok;
}

// Other architectures' system calls (a 32-bit int 0x80 from a 64-bit
// program, x32 calls) fail, so no exec goes around the filter.
#ifdef TRELVIN_AUDIT_ARCH
bool exec_filter_is_plain() { return true; }

bool load_exec_filter(int& listener, Failure& failure) {
    constexpr __u32 kOtherAbi = 0x40000000;  // x32's bit; no aarch64 call has it
    // The architecture is checked first, because the same number means different calls on
    // different ones. The last two figures of a jump count the instructions to skip when the test
    // holds and when it does not: execve skips 2 and execveat 1, so both pass over ALLOW and land
    // on USER_NOTIF, where the call waits for an answer through the listener.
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
    if (fd < 0) return failed(failure, "seccomp user notification");
    listener = static_cast<int>(fd);
    return true;
}
#else
// Built by libseccomp, which allocates: the launcher's alone.
bool exec_filter_is_plain() { return false; }

bool load_exec_filter(int& listener, Failure& failure) {
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return failed(failure, "seccomp_init");
    // By default libseccomp kills on a foreign architecture; this makes the call fail with ENOSYS,
    // as the raw filter does.
    int rc = ::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS));
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(execve), 0);
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(execveat), 0);
    if (rc == 0) rc = ::seccomp_load(ctx);
    if (rc != 0) {
        ::seccomp_release(ctx);
        // libseccomp returns a negated errno, while failed() reads errno itself.
        errno = -rc;
        return failed(failure, "seccomp user notification");
    }
    listener = ::seccomp_notify_fd(ctx);
    ::seccomp_release(ctx);
    if (listener < 0) return failed(failure, "seccomp user notification: no listener");
    return true;
}
#endif

bool send_fds(int socket, const int* fds, std::size_t count, Failure& failure) {
    // Descriptors need at least one byte of ordinary data to travel with on a stream socket.
    char byte = 'L';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))]{};
    // The control buffer has room for two descriptors, so this check keeps the memcpy below inside
    // it.
    if (count < 1 || count > 2) {
        errno = EINVAL;
        return failed(failure, "sending to the app");
    }
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // The space includes trailing padding and cmsg_len does not: on a 64-bit system one 4-byte
    // descriptor gives 24 here and 20 there.
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
    // process.
    while (::sendmsg(socket, &msg, MSG_NOSIGNAL) < 0)
        if (errno != EINTR) return failed(failure, "sending to the app");
    return true;
}

}  // namespace trelvin::confine::boundary
