#pragma once
// A stream of `length` bytes of an open file from its current offset: the
// asset protocol answers from disk instead of holding the file in memory.
#include <gio/gio.h>

#include <cstdint>

namespace trelvin::shell {

// Takes `fd`; the stream closes it.
GInputStream* file_range_stream(int fd, std::uint64_t length);

}  // namespace trelvin::shell
