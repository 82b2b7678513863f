#pragma once
// Whether a sed invocation only reads. sed is on the list of programs that
// run without asking, but its scripts can write files (w, W, the s flag w)
// and run commands (e, the s flag e), and its options can edit in place or
// take the script from a file. Anything this reader does not understand is
// taken as not only reading.
#include <span>
#include <string_view>

#include "tools/shell/words.hpp"

namespace trelvin::tools {

// `args` as the shell passes them, args[0] being the program.
bool sed_only_reads(std::span<const ShellArg> args);

// Whether a sed script neither writes files nor runs commands.
bool sed_script_only_reads(std::string_view script);

}  // namespace trelvin::tools
