#pragma once
// Owned file descriptors and the few descriptor operations the process
// helper needs: close-on-exec pipes, non-blocking mode, SIGPIPE-free writes.
#include "error/error.hpp"
#include "util/unique_fd.hpp"

#include <sys/types.h>
#include <cstddef>

namespace trelvin::process {

using util::UniqueFd;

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
