#pragma once
// Deny rules where programs start: the judge a confined program's exec
// filter asks. Each start is read as the command line it amounts to (the
// program's name and its arguments, each one word) under the names it goes
// by: the path as passed, argv[0], and the file that path leads to, so a
// link or `exec -a` under another name is still the program it starts.
#include <string>
#include <string_view>
#include <vector>

#include "confine/watch.hpp"

namespace trelvin::tools {

// The first deny pattern that meets the start, by the same matcher the
// shell policy's text check uses.
confine::ExecJudge exec_judge(std::vector<std::string> deny);

// The one line the tab shows for a start the judge refused.
std::string stopped_text(std::string_view line, std::string_view rule);

}  // namespace trelvin::tools
