#pragma once

namespace trelvin::util {

// glibc gives each thread that allocates at once an arena of its own and
// keeps what is freed there for that arena: with a dozen I/O threads each
// building and dropping a large state file's text in turn, the process
// holds many copies of it. Two arenas keep that bounded; the threads' own
// caches keep small allocations uncontended.
//
// glibc also hands the top of a heap back once 128 KiB is free there, so
// a copy of a long workflow run dropped and made again (each change of it)
// faults every page of the next copy in afresh. Each arena keeps up to
// 32 MiB free at its top instead; blocks from 16 MiB up are mapped on their
// own and given back when freed. Below that, so that a state file's text
// of some megabytes, read and written again at each save, reuses the heap
// rather than mapping fresh pages each time. Called before any thread
// starts.
void set_up_allocator();

}  // namespace trelvin::util
