#include "util/allocator.hpp"

#include <malloc.h>

namespace trelvin::util {

void set_up_allocator() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
    // Setting one fixes both: left alone, glibc would move them with the
    // largest mapped block freed so far, up to 32 MiB and 64 MiB.
    ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

}  // namespace trelvin::util
