#pragma once
// The texts a git command line makes git run as commands: `!` aliases and
// the aliases' own git lines, settings given with -c (or set with git
// config) that name a command (core.sshCommand, core.editor, diff.external,
// filters, pagers, difftool and mergetool commands, credential helpers, …),
// ext:: URLs, and the options that take a command (--upload-pack, --exec,
// rebase -x, difftool -x, grep -O, bisect run, submodule foreach,
// filter-branch's filters). Each is judged as a command line of its own. Setting names are read as git reads
// them, without regard to case.
#include <span>
#include <string>
#include <vector>

#include "tools/shell/words.hpp"

namespace trelvin::tools {

struct GitTexts {
    std::vector<std::string> lines{};
    // A command git would run whose text the line does not show: a setting
    // taken from the environment (--config-env) or written in a quoting the
    // shell decodes into anything ($'…'), or programs and settings read from
    // elsewhere (core.hooksPath, include.path, --exec-path, GIT_EXEC_PATH,
    // GIT_CONFIG_GLOBAL, HOME, XDG_CONFIG_HOME).
    bool hidden = false;
};

// `args[0]` is git itself; `environment` holds the NAME=VALUE words the
// line sets for it (GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n, GIT_SSH_COMMAND,
// GIT_EDITOR, …).
GitTexts git_command_texts(std::span<const ShellArg> args, std::span<const ShellArg> environment = {});

// Whether the git line (`args[0]` is git) keeps in git's own config files
// something that makes later git commands start a program: git config of
// such a setting (or its editor), a remote or clone with an ext:: URL, a
// clone's --config of such a setting, or hooks from a --template folder.
bool git_plants_program(std::span<const ShellArg> args);

}  // namespace trelvin::tools
