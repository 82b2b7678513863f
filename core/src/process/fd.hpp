#pragma once
// Owned file descriptors and the few descriptor operations the process
// helper needs: close-on-exec pipes, non-blocking mode, SIGPIPE-free writes.
#include "error/error.hpp"

#include <sys/types.h>
#include <cstddef>

namespace trelvin::process {

// Closes its descriptor when destroyed; -1 means none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close-on-exec, so no other child inherits them by accident.
Result<Pipe> make_pipe();

// A close-on-exec duplicate numbered at least `min_fd`.
Result<UniqueFd> duplicate_fd(int fd, int min_fd = 0);

Result<void> set_nonblocking(int fd);

// write(2) that reports EPIPE as an error instead of raising SIGPIPE, whatever
// the process's SIGPIPE disposition. Returns -1 with errno set on failure.
ssize_t write_no_sigpipe(int fd, const void* data, std::size_t size);

}  // namespace trelvin::process
