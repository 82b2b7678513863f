#pragma once

namespace trelvin::util {

// glibc gives each thread that allocates at once an arena of its own and
// keeps what is freed there for that arena: with a dozen I/O threads each
// building and dropping a large state file's text in turn, the process
// holds many copies of it. Two arenas keep that bounded; the threads' own
// caches keep small allocations uncontended. Called before any thread starts.
void limit_allocator_arenas();

}  // namespace trelvin::util
