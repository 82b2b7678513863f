#pragma once
// The text side of running a command in a remote workspace folder: the
// quoting probe, where the command runs, and the script that checks the
// folder on the remote side before running it.
#include "error/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trelvin::ssh {

// Printed back by the remote shell to prove it leaves single-quoted text
// alone: quotes of both kinds, variables, command substitutions and a line
// feed. Its second line is a harmless canary: a shell that broke the
// quoting runs nothing worse than `exit 97`.
inline constexpr std::string_view kShellProbe = "tr'el\"vin $HOME `id` $(id);\n: ~; exit 97";

// The folder for a command: the root when `folder` is none; an absolute
// folder must lie within the root; a relative one is joined to it, with
// "." and empty parts skipped and ".." climbing at most to the root. Text
// only; the remote script resolves links. An empty or relative root is
// refused, since it would stand for no folder at all.
Result<std::string> workspace_folder(std::string_view root, const std::optional<std::string>& folder);

// The remote script: resolve the root and the folder physically, refuse a
// missing one (exit 1) or one outside the root (exit 91), then run
// `command` under sh in the folder.
std::string workspace_script(std::string_view root, std::string_view folder, std::string_view command);

}  // namespace trelvin::ssh
