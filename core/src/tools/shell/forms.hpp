#pragma once
// Which single commands may run without asking: reading, searching,
// building and testing. A program qualifies by its name (a read-only
// program), or by its subcommand (git, cargo, go and the JavaScript package
// managers), and then only in its read-only forms: the options and scripts
// with which these programs delete, write files named on the command line,
// change configuration or start other programs send the command to the
// person instead.
#include "tools/shell/words.hpp"

namespace trelvin::tools {

// Whether this segment alone may run at once. Redirections are the caller's
// concern: a '>' is not looked at here.
bool runs_at_once(const Segment& segment);

}  // namespace trelvin::tools
