#pragma once
// Starting the program again in place of this process, with the arguments
// it was started with: the process plugin's restart, carried out once the
// event loop has ended.
#include <string>
#include <vector>

namespace trelvin::desktop {

// Kept at start for a later restart: the program's name first.
void remember_program_arguments(int argc, char** argv);
const std::vector<std::string>& program_arguments();

// Replaces this process by a new run of this program with `args`; returns
// only when that failed, with the reason. Standard input, output and error
// go on to the new run; every other descriptor of this one is closed.
std::string restart_program(const std::vector<std::string>& args);

}  // namespace trelvin::desktop
