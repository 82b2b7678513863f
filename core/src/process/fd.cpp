/*
 * Wraps descriptor system calls; new descriptors are owned at once and carry close-on-exec from
 * the moment they exist, leaving no gap in which another thread's fork and exec could leak them.
 */
#include "process/fd.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

namespace trelvin::process {

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(CoreError::io_errno(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd> duplicate_fd(int fd, int min_fd) {
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, min_fd);
    if (d < 0) return std::unexpected(CoreError::io_errno(errno));
    return UniqueFd(d);
}

Result<void> set_nonblocking(int fd) {
    // Reads the flags first, since F_SETFL replaces the whole set.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return std::unexpected(CoreError::io_errno(errno));
    return {};
}

ssize_t write_no_sigpipe(int fd, const void* data, std::size_t size) {
    // Block SIGPIPE on this thread for the write; a SIGPIPE our write raises
    // stays pending and is taken off again, one that was pending before is kept.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

    ssize_t n;
    do n = ::write(fd, data, size);
    while (n < 0 && errno == EINTR);
    // The calls below may change errno, and the caller needs the write's own.
    const int saved = errno;

    if (n < 0 && saved == EPIPE && !was_pending) {
        // A zero time-out polls without blocking. This must come before the old mask returns, or
        // the pending SIGPIPE would be delivered then.
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
    return n;
}

}  // namespace trelvin::process
