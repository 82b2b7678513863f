#include "util/allocator.hpp"

#include <malloc.h>

namespace trelvin::util {

void limit_allocator_arenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace trelvin::util
