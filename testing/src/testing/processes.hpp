#pragma once
// What a test reads of the machine's processes in /proc, to see that nothing
// a component started was left behind.
#include <sys/types.h>

#include <string>
#include <vector>

namespace trelvin::testing {

// Gone, or a zombie nobody needs to wait for.
bool process_gone(pid_t pid);

// The parent of a process; 0 when it is gone or cannot be read.
pid_t parent_of(pid_t pid);

// The live processes (zombies left out) with an argument that contains
// `text`, such as a scenario file only one test's agent names.
std::vector<pid_t> processes_naming(const std::string& text);

// The live processes (zombies left out) of the process group `pgid`.
std::vector<pid_t> group_members(pid_t pgid);

}  // namespace trelvin::testing
